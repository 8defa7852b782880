/*
 * Keeps meetings as files in one folder: a JSON record, Markdown notes and a WAV track under each
 * meeting id, and index.json with a short entry per meeting for the list. Commands that name a
 * meeting validate its id and build the path from it, never from a path the page sent. Renaming
 * and deleting hold one mutex while they change the files and then the index; the reading commands
 * take no lock. An index that cannot be read for an update is moved aside and rebuilt from the
 * records.
 */
#include "meetings/meeting_files.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "meetings/meeting_names.hpp"
#include "common/paths.hpp"
#include "bridge/typed_commands.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/record.hpp"
#include "platform/files.hpp"
#include "platform/launch.hpp"

namespace qbk::meetings {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The commands answer with this one text, whatever reason validate_meeting_id gives.
constexpr const char* k_invalid_id = "Invalid meeting ID";

qbk::unexpected_error os_error(const std::error_code& ec, const fs::path& where) {
  return fail("os", ec.message(), where.string(), ec.value());
}

// When anything exists at `file`, its resolved location must be directly in
// the resolved `dir`. `outside_text` is the failure otherwise.
result<void> ensure_resolves_into(const fs::path& file, const fs::path& dir, const char* outside_text) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing and then fails
  // in canonical below. A status that follows links would take it for a missing file and let it
  // pass.
  const auto st = fs::symlink_status(file, ec);
  // A name with nothing behind it passes, so callers that need the file must check for it
  // themselves.
  if (!fs::exists(st)) return {};
  const fs::path real_file = fs::canonical(file, ec);
  if (ec) return os_error(ec, file);
  // The folder is resolved too, so a meetings folder that is reached through a link still compares
  // equal to the parent of its files.
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return os_error(ec, dir);
  // The parent must be the folder itself: a link to another file directly in it passes, while one
  // to a file in a subfolder fails.
  if (!real_file.has_parent_path() || real_file.parent_path() != real_dir) return fail("meetings", outside_text, file.string());
  return {};
}

// ---- JSON ----

result<json> parse_json_text(const std::string& text) {
  // Parsing is iterative, but writing the value back (the page's answer, a
  // rename) recurses once per level: deep nesting would end the process.
  if (!common::json_depth_within(text))
    return fail("json", fmt::format("nesting deeper than {} levels", common::k_max_json_depth));
  // json::parse throws on malformed text; the exception ends here as a "json" failure, so callers
  // only have a result to check.
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." -> the part after the tag.
    std::string_view what = e.what();
    if (auto pos = what.find("] "); what.starts_with("[json.exception.") && pos != std::string_view::npos)
      what.remove_prefix(pos + 2);
    return fail("json", std::string(what));
  }
}

// The text of a meeting file; the failure is the system's or the UTF-8 text.
// A pipe, device or link under the name, or an oversized file, fails.
result<std::string> read_text(const fs::path& path) {
  auto text = platform::read_file(path, common::k_max_own_file_bytes);
  if (!text) return fail(text.error());
  // This matters most for the notes, which no JSON parser looks at before they are written back.
  if (!common::valid_utf8(*text)) return fail("utf8", "stream did not contain valid UTF-8", path.string());
  return std::move(*text);
}

// Only the message changes; category, place and code stay those of the first failure.
qbk::unexpected_error prefixed(const char* prefix, const qbk::error& e) {
  return fail(e.category, std::string(prefix) + e.message, e.where, e.code);
}

// Cuts the time to whole seconds, then splits it into date and time of day: 4 March 2025, 05:06:07
// UTC gives 20250304T050607Z. The form has no colons or spaces, which suits a file name. Two calls
// within one second give the same stamp.
std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{now - day};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// Builds the index entries anew from the records in the folder and writes nothing. A file that
// cannot be read, parsed or turned into an entry is passed over, so one damaged record does not
// cost the others their place in the list.
json rebuild_meetings_index(const fs::path& dir) {
  std::vector<std::pair<std::string, json>> found;
  std::error_code ec;
  // The error_code forms keep the iterator from throwing. A folder that cannot be opened gives an
  // empty list, and a failed step ends the walk with what was found so far.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() != ".json" || !it->is_regular_file(ec)) continue;
    const std::string stem = p.stem().string();
    auto id = validate_meeting_id(stem);
    // The commands build their paths from the id that the validator returns. A file whose stem
    // differs from it would be listed but could not be opened under that id.
    if (!id || *id != stem) continue;
    auto text = read_text(p);
    if (!text) continue;
    auto record = parse_json_text(*text);
    if (!record) continue;
    json entry = index_entry_from_record(*record);
    if (entry.is_null()) {
      common::log_line(fmt::format("[meetings] {} is not a complete meeting record; left out of the rebuilt index", p.string()));
      continue;
    }
    found.emplace_back(stem, std::move(entry));
  }
  // Newest first, as the meetings subsystem keeps it; the file name breaks
  // ties so the result does not depend on the folder's listing order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // get_ref throws on anything but a string; index_entry_from_record has already refused records
    // whose timestamp is not one. The comparison is by text, so it follows time as long as the
    // timestamps share one sortable form, such as 2025-03-02 before 2025-03-01.
    const auto& ta = a.second["timestamp"].template get_ref<const std::string&>();
    const auto& tb = b.second["timestamp"].template get_ref<const std::string&>();
    return ta != tb ? ta > tb : a.first < b.first;
  });
  // The stems served only to break ties and are dropped; the entries keep the sorted order.
  json out = json::array();
  for (auto& [stem, entry] : found) out.push_back(std::move(entry));
  return out;
}

// Index elements of an unexpected shape match no id, so a rename leaves them alone and a delete
// keeps them. A match is surely an object, which lets rename_meeting set its title without a
// further check.
bool matches_meeting(const json& element, std::string_view id) {
  if (!element.is_object()) return false;
  auto it = element.find("meeting_id");
  return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

}  // namespace

// ---- Names and checks ----

result<fs::path> meeting_file_path(std::string_view id, std::string_view ext) {
  // Joins the validated id and one of three extensions to the folder. It does not look whether the
  // file exists or where a link there leads; callers add ensure_inside_meetings_dir where they
  // follow the path.
  auto valid = validate_meeting_id(id);
  if (!valid) return fail(valid.error());
  if (ext != "json" && ext != "md" && ext != "wav") return fail("meetings", "Unsupported meeting file extension");
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  return *dir / (*valid + "." + std::string(ext));
}

// Takes only the stem from the given path, builds the one place where that track may be, and then
// requires the given path to name that place. The caller gets the path built here, not the text it
// passed in.
result<fs::path> resolve_meeting_audio_path(std::string_view path) {
  const std::string_view given = common::trim_unicode_space(path);
  if (given.empty()) return fail("meetings", "Missing meeting audio path");

  auto stem_result = meeting_track_stem(given);
  if (!stem_result) return fail(stem_result.error());
  const std::string_view stem = *stem_result;

  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  const fs::path expected = *dir / (std::string(stem) + ".wav");
  // A link at the expected place, dangling or not, must not lead out: the
  // caller would read, merge or delete whatever it names.
  if (auto inside = ensure_resolves_into(expected, *dir, "Audio path resolves outside the meetings directory"); !inside)
    return fail(inside.error());
  // The stem alone is not enough: with the folder /m, both /m/a.wav and /tmp/a.wav can yield the
  // stem a, but only the first equals the expected /m/a.wav.
  if (!same_path_components(given, expected.native())) return fail("meetings", "Unexpected meeting audio path");
  return expected;
}

// Callers use this before they read, rewrite or open a file whose name may be a link.
result<void> ensure_inside_meetings_dir(const fs::path& file, const fs::path& dir) {
  return ensure_resolves_into(file, dir, "Meeting file resolves outside the meetings directory");
}

// ---- Writing ----

std::unique_lock<std::mutex> lock_meeting_files() {
  // One mutex for the process, made on the first call. The caller must keep the returned lock,
  // since dropping it unlocks at once. The mutex is not recursive: whoever holds it must not call
  // rename_meeting or delete_meeting, which take it themselves.
  static std::mutex m;
  return std::unique_lock(m);
}

// Indents by two spaces and leaves non-ASCII text unescaped. With the replace handler, invalid
// UTF-8 in a string, such as a new title, becomes the replacement character; the default handler
// would throw.
std::string meeting_json_text(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

result<void> write_meeting_file(const fs::path& path, std::string_view text) {
  return common::replace_file(path, text, 0600);
}

// Picks the list's fields out of a full record, and returns null when the record is not an object
// or a required field is missing or of the wrong kind. The rebuild relies on that null to leave
// incomplete records out.
json index_entry_from_record(const json& record) {
  if (!record.is_object()) return nullptr;
  struct field {
    const char* key;
    json::value_t kind;
  };
  static const field required[] = {
      {"meeting_id", json::value_t::string}, {"title", json::value_t::string},
      {"summary", json::value_t::string},    {"key_decisions", json::value_t::array},
      {"action_items", json::value_t::array}, {"duration_secs", json::value_t::number_float},
      {"timestamp", json::value_t::string},  {"display_time", json::value_t::string},
  };
  json entry = json::object();
  for (const auto& f : required) {
    auto it = record.find(f.key);
    if (it == record.end()) return nullptr;
    // number_float stands for any number here: a duration saved as 90 parses as an integer and
    // would fail an exact comparison of types.
    const bool ok = f.kind == json::value_t::number_float ? it->is_number() : it->type() == f.kind;
    if (!ok) return nullptr;
    entry[f.key] = *it;
  }
  // Both keys are in every entry, as null when the record lacks them, and their type is not
  // checked.
  for (const char* optional : {"summary_error", "language"}) {
    auto it = record.find(optional);
    entry[optional] = it == record.end() ? json(nullptr) : *it;
  }
  // A set counts each speaker once: turns by 0, 1 and 0 give 2. Turns without an integer speaker
  // add nothing, and a record without utterances gives 0.
  std::set<std::int64_t> speakers;
  if (auto u = record.find("utterances"); u != record.end() && u->is_array())
    for (const auto& utterance : *u)
      if (utterance.is_object())
        if (auto s = utterance.find("speaker"); s != utterance.end() && s->is_number_integer())
          speakers.insert(s->get<std::int64_t>());
  entry["speaker_count"] = speakers.size();
  return entry;
}

// For callers that hold the lock and write the list back. After a rebuild the new list exists only
// in memory and index.json is gone from its place until the caller writes it. With no index at all
// the result is an empty list.
result<json> load_meetings_index_for_update(const fs::path& dir) {
  const fs::path index = dir / "index.json";
  std::error_code ec;
  // A link named index.json counts as present even when it dangles, so it takes the path below
  // instead of passing for an empty list.
  if (!fs::exists(fs::symlink_status(index, ec))) return json::array();

  std::string reason;
  if (auto text = read_text(index); !text) {
    reason = text.error().message;
  } else if (auto parsed = parse_json_text(*text); !parsed) {
    reason = parsed.error().message;
  } else if (!parsed->is_array()) {
    reason = "not a JSON array";
  } else {
    return std::move(*parsed);
  }

  // Writing a shorter list over an index we could not read would drop every
  // other meeting from the list for good; keep the file and rebuild instead.
  fs::path aside;
  // Looks for a free name so that an earlier copy is kept: the first try has the stamp alone, the
  // next ones end in -1, -2 and so on, which matters when two copies fall into the same second.
  for (int n = 0; n < 100; ++n) {
    aside = dir / (n == 0 ? fmt::format("index.corrupt-{}.json", utc_stamp())
                          : fmt::format("index.corrupt-{}-{}.json", utc_stamp(), n));
    if (!fs::exists(fs::symlink_status(aside, ec))) break;
  }
  // rename moves a link itself, not its target. If the move fails, the update stops with the index
  // still in place; the message gives the reason for the failed read and the code is that of the
  // move.
  fs::rename(index, aside, ec);
  if (ec) return fail("os", "Failed to read meetings index: " + reason, index.string(), ec.value());
  json rebuilt = rebuild_meetings_index(dir);
  common::log_line(fmt::format("[meetings] index.json could not be read ({}); moved it to {} and rebuilt {} entries from "
                       "the meeting records",
                       reason, aside.filename().string(), rebuilt.size()));
  return rebuilt;
}

// ---- Commands ----

result<json> get_meetings() {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  const fs::path index = *dir / "index.json";
  std::error_code ec;
  // No index yet means no meetings, which is an empty list and not a failure.
  if (!fs::exists(fs::status(index, ec))) return json::array();
  auto text = read_text(index);
  if (!text) return prefixed("Failed to read meetings index: ", text.error());
  auto parsed = parse_json_text(*text);
  // Content that does not parse or is not an array shows as an empty list, while a failed read is
  // an error. The file is left untouched here; the rebuild happens in
  // load_meetings_index_for_update, at the next rename or delete.
  if (!parsed || !parsed->is_array()) return json::array();
  return std::move(*parsed);
}

result<json> get_meeting(std::string_view meeting_id) {
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);
  auto path = meeting_file_path(*id, "json");
  if (!path) return fail(path.error());
  std::error_code ec;
  // Checked ahead of the location, so an absent record gives "Meeting not found" and not an error
  // about the file.
  if (!fs::exists(fs::status(*path, ec))) return fail("meetings", "Meeting not found: " + *id);
  if (auto inside = ensure_inside_meetings_dir(*path, path->parent_path()); !inside) return fail(inside.error());
  auto text = read_text(*path);
  if (!text) return prefixed("Failed to read meeting: ", text.error());
  auto parsed = parse_json_text(*text);
  if (!parsed) return prefixed("Failed to parse meeting: ", parsed.error());
  return std::move(*parsed);
}

// Sets the title in up to three places: the record, the matching index entries and the first line
// of the notes. A place that does not exist is skipped, so renaming an id that has no files
// succeeds without creating any.
result<void> rename_meeting(std::string_view meeting_id, const std::string& new_title) {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);
  auto record_path = meeting_file_path(*id, "json");
  if (!record_path) return fail(record_path.error());

  // Held to the end of the function, because each file is read, changed and written back; another
  // rename or delete in between would have its change overwritten.
  auto lock = lock_meeting_files();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(*record_path, ec))) {
    if (auto inside = ensure_inside_meetings_dir(*record_path, *dir); !inside) return fail(inside.error());
    auto text = read_text(*record_path);
    if (!text) return prefixed("Failed to read meeting: ", text.error());
    auto record = parse_json_text(*text);
    if (!record) return prefixed("Failed to parse meeting: ", record.error());
    // A record that holds just null is treated as an empty object. Setting a key on an array,
    // string or number would throw, so those are refused before the title is set.
    if (record->is_null()) *record = json::object();
    if (!record->is_object()) return fail("meetings", "Failed to parse meeting: the saved meeting is not a JSON object");
    (*record)["title"] = new_title;
    if (auto w = write_meeting_file(*record_path, meeting_json_text(*record)); !w)
      return prefixed("Failed to write meeting: ", w.error());
  }

  // A failed write of the index is kept until the end, so the notes still get the title that the
  // record already has.
  std::optional<qbk::error> index_failure;
  const fs::path index_path = *dir / "index.json";
  if (fs::exists(fs::symlink_status(index_path, ec))) {
    // Runs after the record was written: if the index has to be rebuilt here, it picks up the new
    // title from the record.
    auto index = load_meetings_index_for_update(*dir);
    if (!index) return fail(index.error());
    for (auto& element : *index)
      if (matches_meeting(element, *id)) element["title"] = new_title;
    if (auto w = write_meeting_file(index_path, meeting_json_text(*index)); !w) index_failure = w.error();
  }

  auto notes_path = meeting_file_path(*id, "md");
  if (!notes_path) return fail(notes_path.error());
  if (fs::exists(fs::symlink_status(*notes_path, ec))) {
    // Notes that cannot be read, or that lead out of the folder, are left as they are.
    if (ensure_inside_meetings_dir(*notes_path, *dir)) {
      if (auto text = read_text(*notes_path)) {
        const size_t lf = text->find('\n');
        // Replaces everything before the first line feed and keeps the line feed itself: in "#
        // Old\ntext" it is at 5, and the result is "# New\ntext". Notes without a line feed are
        // taken as a title alone and replaced whole.
        std::string updated = "# " + new_title + (lf == std::string::npos ? "\n" : text->substr(lf));
        // Record and index carry the title that the app lists, so a failure in the notes is logged
        // and does not fail the rename.
        if (auto w = write_meeting_file(*notes_path, updated); !w)
          common::log_line(fmt::format("[meetings] could not update the notes title: {}", w.error().describe()));
      }
    }
  }

  if (index_failure) return prefixed("Failed to write meetings index: ", *index_failure);
  return {};
}

// Removes the files before it touches the index, so an index rebuilt on the way no longer finds
// this meeting's record. Files that are already gone are skipped, which lets a delete be repeated.
result<void> delete_meeting(std::string_view meeting_id) {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);

  auto lock = lock_meeting_files();
  std::error_code ec;
  for (const char* ext : {"json", "md", "wav"}) {
    auto path = meeting_file_path(*id, ext);
    if (!path) return fail(path.error());
    // remove() takes away a link itself, never what it points to.
    if (fs::exists(fs::symlink_status(*path, ec))) fs::remove(*path, ec);
  }

  const fs::path index_path = *dir / "index.json";
  // Without an index there is no entry to drop, and none is created.
  if (!fs::exists(fs::symlink_status(index_path, ec))) return {};
  auto index = load_meetings_index_for_update(*dir);
  if (!index) return fail(index.error());
  // Every element with this id is left out, duplicates included; the others keep their order. They
  // are moved out of the old list, which must not be read afterwards.
  json kept = json::array();
  for (auto& element : *index)
    if (!matches_meeting(element, *id)) kept.push_back(std::move(element));
  if (auto w = write_meeting_file(index_path, meeting_json_text(kept)); !w)
    return prefixed("Failed to write meetings index: ", w.error());
  return {};
}

result<void> open_meeting_file(std::string_view meeting_id) {
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);
  auto path = meeting_file_path(*id, "md");
  if (!path) return fail(path.error());
  std::error_code ec;
  // status follows links, so a missing file, a folder or a dangling link all end in this answer.
  if (!fs::is_regular_file(fs::status(*path, ec))) return fail("meetings", "Markdown file not found for meeting: " + *id);
  // Comes before the open, so a link that leads out of the folder is never handed to the default
  // application.
  if (auto inside = ensure_inside_meetings_dir(*path, path->parent_path()); !inside) return fail(inside.error());
  if (auto opened = platform::open_with_default_app(*path); !opened)
    return prefixed("Could not open file: ", opened.error());
  return {};
}

// The argument records of the commands below, keys as their rows list them.
namespace {

// Naming this type in register_command selects the record_spec below, which ties the member to its
// JSON key; the handler then receives a filled record instead of raw JSON.
struct meeting_id_call {
  std::string meeting_id;
};

struct rename_meeting_call {
  std::string meeting_id;
  std::string new_title;
};

}  // namespace
}  // namespace qbk::meetings

// Specialises a template of another namespace, so it stands outside qbk::meetings, and it must
// come before register_command first uses the type further down.
template <>
struct qbk::common::record_spec<qbk::meetings::meeting_id_call> {
  using R = qbk::meetings::meeting_id_call;
  static constexpr std::string_view name = "MeetingIdArgs";
  static constexpr std::array fields{field<&R::meeting_id>("meetingId", required)};
};

// Both keys are required. A member added to rename_meeting_call needs its own row here to be
// filled from the call.
template <>
struct qbk::common::record_spec<qbk::meetings::rename_meeting_call> {
  using R = qbk::meetings::rename_meeting_call;
  static constexpr std::string_view name = "RenameMeetingArgs";
  static constexpr std::array fields{
      field<&R::meeting_id>("meetingId", required),
      field<&R::new_title>("newTitle", required),
  };
};

namespace qbk::meetings {

// get_meetings takes no arguments and is registered with a plain handler; the other four get their
// arguments as a record.
void register_meeting_files_commands() {
  using bridge::command_call;
  bridge::register_command_handler("get_meetings", [](const command_call&) { return get_meetings(); });
  bridge::register_command<meeting_id_call>("get_meeting", [](const command_call&, meeting_id_call a) -> result<json> {
    return get_meeting(a.meeting_id);
  });
  // The lambda names its return type because fail and nullptr have different types, from which
  // none could be deduced. Null tells the page of success without data.
  bridge::register_command<meeting_id_call>("delete_meeting", [](const command_call&, meeting_id_call a) -> result<json> {
    if (auto r = delete_meeting(a.meeting_id); !r) return fail(r.error());
    return nullptr;
  });
  bridge::register_command<rename_meeting_call>(
      "rename_meeting", [](const command_call&, rename_meeting_call a) -> result<json> {
        if (auto r = rename_meeting(a.meeting_id, a.new_title); !r) return fail(r.error());
        return nullptr;
      });
  bridge::register_command<meeting_id_call>("open_meeting_file",
                                            [](const command_call&, meeting_id_call a) -> result<json> {
                                              if (auto r = open_meeting_file(a.meeting_id); !r) return fail(r.error());
                                              return nullptr;
                                            });
}

}  // namespace qbk::meetings
