/*
 * Turns meeting ids into files in the meetings folder and lists, reads, renames, deletes and opens
 * them. Ids pass validate_meeting_id before they become part of a name, and the single read, the
 * rename and the open check that the file resolves into the folder before using it. The
 * meeting_files object carries the shared lock and a recovery flag: listing, reading, renaming and
 * deleting take the lock, and the first two also wait until recovery is over. The functions at the
 * end wrap these operations as page commands.
 */
#include "meeting/files.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "meeting/index.hpp"
#include "meeting/names.hpp"
#include "meeting/unfinished.hpp"
#include "common/paths.hpp"
#include "bridge/command_declaration.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/record.hpp"
#include "platform/files.hpp"
#include "platform/launch.hpp"

namespace qbk::meeting {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Given to the page in place of the validator's own message, so the commands here answer a bad id
// with the same words.
constexpr const char* k_invalid_id = "Invalid meeting ID";

qbk::unexpected_error os_error(const std::error_code& ec, const fs::path& where) {
  return fail("os", ec.message(), where.string(), ec.value());
}

// When anything exists at `file`, its resolved location must be directly in
// the resolved `dir`. `outside_text` is the failure otherwise.
result<void> ensure_resolves_into(const fs::path& file, const fs::path& dir, const char* outside_text) {
  // The status is that of the link itself, so a dangling link counts as existing and then fails in
  // canonical(). A file that is not there passes, so callers must test for existence themselves.
  std::error_code ec;
  const auto st = fs::symlink_status(file, ec);
  if (!fs::exists(st)) return {};
  const fs::path real_file = fs::canonical(file, ec);
  if (ec) return os_error(ec, file);
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return os_error(ec, dir);
  // The parents must be equal, not merely nested: a file resolving into a subfolder of `dir` is
  // refused too.
  if (!real_file.has_parent_path() || real_file.parent_path() != real_dir) return fail("meetings", outside_text, file.string());
  return {};
}

// Only the message changes; category, location and code stay those of the first failure.
qbk::unexpected_error prefixed(const char* prefix, const qbk::error& e) {
  return fail(e.category, std::string(prefix) + e.message, e.where, e.code);
}

}  // namespace

// ---- Names and checks ----

result<fs::path> meeting_file_path(std::string_view id, std::string_view ext) {
  // Builds a name without touching the file, which may not exist. The id is checked before it is
  // joined to the folder, and the extension must be one of the three listed.
  auto valid = validate_meeting_id(id);
  if (!valid) return fail(valid.error());
  if (ext != "json" && ext != "md" && ext != "wav") return fail("meetings", "Unsupported meeting file extension");
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  return *dir / (*valid + "." + std::string(ext));
}

// The result is built from the meetings folder and the stem, never from the caller's string, which
// serves only to derive the stem and to be compared. Success does not mean that the file exists.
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
  // Having a valid track name is not enough: the same file name given under another folder yields
  // the same stem, but its components differ from the expected path.
  if (!same_path_components(given, expected.native())) return fail("meetings", "Unexpected meeting audio path");
  return expected;
}

result<void> ensure_inside_meetings_dir(const fs::path& file, const fs::path& dir) {
  return ensure_resolves_into(file, dir, "Meeting file resolves outside the meetings directory");
}

// ---- Writing ----

void meeting_files::recovering() {
  std::lock_guard held(m_);
  recovering_ = true;
}

// The flag changes under the mutex, so a waiter cannot test it, miss the change and then sleep
// through the notification. Notifying after the block lets woken threads take the mutex at once.
// Each recovering() needs this call, or the waiters never return.
void meeting_files::recovered() {
  {
    std::lock_guard held(m_);
    recovering_ = false;
  }
  recovered_cv_.notify_all();
}

// `held` must already be locked. The wait gives the mutex up while sleeping and has it again on
// return, so anything read from the folder earlier may have changed by then.
void meeting_files::wait_for_recovery(std::unique_lock<std::mutex>& held) {
  recovered_cv_.wait(held, [this] { return !recovering_; });
}

// The text is the complete new content, not an addition, and mode 0600 leaves the file readable
// and writable by its owner alone.
result<void> write_meeting_file(const fs::path& path, std::string_view text) {
  return platform::replace_file(path, text, 0600);
}

// ---- Commands ----

result<std::vector<meeting_index_entry>> get_meetings(meeting_files& files) {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto lock = files.lock();
  files.wait_for_recovery(lock);
  // Runs after the recovery wait and before the index is loaded, under the same lock, so the list
  // is read from the state this step leaves behind.
  keep_waiting_recordings(files, *dir);
  return load_meetings_index(*dir);
}

result<meeting_summary> get_meeting(meeting_files& files, std::string_view meeting_id) {
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);
  auto path = meeting_file_path(*id, "json");
  if (!path) return fail(path.error());
  auto lock = files.lock();
  files.wait_for_recovery(lock);
  std::error_code ec;
  // This status follows links, so a dangling one is reported as not found. The folder check comes
  // next, before the record is opened.
  if (!fs::exists(fs::status(*path, ec))) return fail("meetings", "Meeting not found: " + *id);
  if (auto inside = ensure_inside_meetings_dir(*path, path->parent_path()); !inside) return fail(inside.error());
  auto record = read_meeting_record(path->parent_path(), *id);
  if (!record) return fail(record.error());
  // A record filed under another meeting's name is not this meeting.
  if (record->meeting_id != *id) {
    return fail("record", "Failed to parse meeting: it is the record of another meeting", path->string());
  }
  return record;
}

// The title is kept in the record, the index and the first line of the notes, and a missing one of
// these is skipped; a valid id found in none of them still succeeds. A failure on the record stops
// the rename before the index and notes are touched, while a failed write of the notes is only
// logged.
result<void> rename_meeting(meeting_files& files, std::string_view meeting_id, const std::string& new_title) {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);
  auto record_path = meeting_file_path(*id, "json");
  if (!record_path) return fail(record_path.error());

  auto lock = files.lock();
  std::error_code ec;
  // Looks at the link itself, so a dangling link reaches the folder check and is refused instead
  // of being taken for a missing record.
  if (fs::exists(fs::symlink_status(*record_path, ec))) {
    if (auto inside = ensure_inside_meetings_dir(*record_path, *dir); !inside) return fail(inside.error());
    auto record = read_meeting_record(*dir, *id);
    if (!record) return fail(record.error());
    record->title = new_title;
    if (auto w = write_meeting_file(*record_path, meeting::write_meeting_summary_file(*record)); !w)
      return prefixed("Failed to write meeting: ", w.error());
  }

  const fs::path index_path = *dir / "index.json";
  // Holds only a failed write. An index that cannot be loaded ends the rename at once, before the
  // notes.
  std::optional<qbk::error> index_failure;
  if (fs::exists(fs::symlink_status(index_path, ec))) {
    auto entries = load_meetings_index(*dir);
    if (!entries) return fail(entries.error());
    bool listed = false;
    for (auto& e : *entries) {
      if (e.meeting_id != *id) continue;
      e.title = new_title;
      listed = true;
    }
    // A failed write is reported once the notes are renamed too.
    if (listed) {
      if (auto w = store_meetings_index(*dir, *entries); !w) index_failure = w.error();
    }
  }

  auto notes_path = meeting_file_path(*id, "md");
  if (!notes_path) return fail(notes_path.error());
  if (fs::exists(fs::symlink_status(*notes_path, ec))) {
    // Notes that cannot be read, or that lead out of the folder, are left as they are.
    if (ensure_inside_meetings_dir(*notes_path, *dir)) {
      if (auto text = read_meeting_text(*notes_path)) {
        const size_t lf = text->find('\n');
        // The rest is taken from the line feed itself, so the break is kept: "# Old\ntext" renamed
        // to New becomes "# New\ntext". Notes without a line feed, empty ones included, become
        // just the new title line.
        std::string updated = "# " + new_title + (lf == std::string::npos ? "\n" : text->substr(lf));
        if (auto w = write_meeting_file(*notes_path, updated); !w)
          common::log_line(fmt::format("[meetings] could not update the notes title: {}", w.error().describe()));
      }
    }
  }

  if (index_failure) return prefixed("Failed to write meetings index: ", *index_failure);
  return {};
}

// Collects the paths first and removes afterwards, because the microphone track's name may be
// known only from the record, which is itself deleted. Paths that do not exist are skipped, so
// deleting a valid id with no files is not an error.
result<void> delete_meeting(meeting_files& files, std::string_view meeting_id) {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);

  auto lock = files.lock();
  std::error_code ec;
  // The tracks of a meeting kept without its transcript go with it: the
  // microphone track is named by its record, the merge by the id.
  std::vector<fs::path> doomed;
  // A record that is missing or cannot be read does not stop the deletion; the names derived from
  // the id are still collected.
  if (auto record = read_meeting_record(*dir, *id); record && record->candidate_wav_path) {
    // The path in the record must pass the audio path check and its name must start with
    // "candidate-", so a record that names some other recording in the folder does not get it
    // deleted.
    if (auto mic = resolve_meeting_audio_path(*record->candidate_wav_path);
        mic && mic->filename().string().starts_with("candidate-")) {
      // The same path may be added again below from the id. Existence is tested just before each
      // removal, so the second entry does nothing.
      doomed.push_back(*mic);
    }
  }
  for (const char* ext : {"json", "md", "wav"}) {
    auto path = meeting_file_path(*id, ext);
    if (!path) return fail(path.error());
    doomed.push_back(*path);
  }
  doomed.push_back(*dir / ("mix-" + *id + ".wav"));
  // A capture names its microphone track after the meeting, so the track
  // goes even when no record names it (the app ended after the
  // transcription was saved, before the page removed the tracks).
  doomed.push_back(*dir / ("candidate-" + *id + ".wav"));
  // remove() takes away a link itself, never what it points to.
  for (const auto& path : doomed)
    if (fs::exists(fs::symlink_status(path, ec))) fs::remove(path, ec);

  const fs::path index_path = *dir / "index.json";
  if (!fs::exists(fs::symlink_status(index_path, ec))) return {};
  return change_meetings_index(*dir, "Failed to write meetings index: ", [&](auto& entries) {
    const auto before = entries.size();
    // Drops every entry with this id, duplicates included. The size comparison then reports
    // whether the list changed: five entries with one match leave four and give true, no match
    // gives false.
    std::erase_if(entries, [&](const meeting_index_entry& e) { return e.meeting_id == *id; });
    return entries.size() != before;
  });
}

// Needs neither the lock nor the recovery wait, as it only hands the notes to the default
// application. A folder bearing the notes' name is answered as not found, like a missing file.
result<void> open_meeting_file(std::string_view meeting_id) {
  auto id = validate_meeting_id(meeting_id);
  if (!id) return fail("meetings", k_invalid_id);
  auto path = meeting_file_path(*id, "md");
  if (!path) return fail(path.error());
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(*path, ec))) return fail("meetings", "Markdown file not found for meeting: " + *id);
  if (auto inside = ensure_inside_meetings_dir(*path, path->parent_path()); !inside) return fail(inside.error());
  if (auto opened = platform::open_with_default_app(*path); !opened)
    return prefixed("Could not open file: ", opened.error());
  return {};
}

// The argument records of the commands below, keys as their rows list them.
namespace {

struct meeting_id_call {
  std::string meeting_id;
};

struct rename_meeting_call {
  std::string meeting_id;
  std::string new_title;
};

}  // namespace
}  // namespace qbk::meeting

template <>
struct qbk::common::record_spec<qbk::meeting::meeting_id_call> {
  using R = qbk::meeting::meeting_id_call;
  static constexpr std::string_view name = "MeetingIdArgs";
  static constexpr std::array fields{field<&R::meeting_id>("meetingId", required)};
};

template <>
struct qbk::common::record_spec<qbk::meeting::rename_meeting_call> {
  using R = qbk::meeting::rename_meeting_call;
  static constexpr std::string_view name = "RenameMeetingArgs";
  static constexpr std::array fields{
      field<&R::meeting_id>("meetingId", required),
      field<&R::new_title>("newTitle", required),
  };
};

namespace qbk::meeting {

// The handlers keep `files` by reference, so it must outlive the declarations. Those with a value
// convert it to JSON, and the others answer null on success.
std::vector<bridge::command_declaration> meeting_files_commands(meeting_files& files) {
  using bridge::command_call;
  using enum bridge::command_kind;
  // The library reads and rewrites the whole index (or a whole record): its
  // length grows with the number of meetings, so a worker, never the thread
  // that answers the settings.
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare(
      bridge::returns<std::vector<meeting_index_entry>>({.name = "get_meetings", .kind = task}),
      [&files](const command_call&) -> result<json> {
        auto entries = get_meetings(files);
        if (!entries) return fail(entries.error());
        return common::to_json_value(*entries);
      }));
  out.push_back(bridge::declare<meeting_id_call>(
      bridge::returns<meeting_summary>({.name = "get_meeting", .kind = task}),
      [&files](const command_call&, meeting_id_call a) -> result<json> {
        auto record = get_meeting(files, a.meeting_id);
        if (!record) return fail(record.error());
        return common::to_json_value(*record);
      }));
  out.push_back(bridge::declare<meeting_id_call>(
      {.name = "delete_meeting", .kind = task}, [&files](const command_call&, meeting_id_call a) -> result<json> {
        return bridge::null_on_success(delete_meeting(files, a.meeting_id));
      }));
  out.push_back(bridge::declare<rename_meeting_call>(
      {.name = "rename_meeting", .kind = task}, [&files](const command_call&, rename_meeting_call a) -> result<json> {
        return bridge::null_on_success(rename_meeting(files, a.meeting_id, a.new_title));
      }));
  // The one handler here that captures nothing and keeps the default kind: it loads neither the
  // index nor a record.
  out.push_back(bridge::declare<meeting_id_call>(
      {.name = "open_meeting_file"}, [](const command_call&, meeting_id_call a) -> result<json> {
        return bridge::null_on_success(open_meeting_file(a.meeting_id));
      }));
  return out;
}

}  // namespace qbk::meeting
