#include "meeting/index.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "meeting/names.hpp"
#include "platform/files.hpp"

namespace qbk::meeting {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* k_read_failed = "Failed to read meetings index: ";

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

// The elements of an index text that fit the entry record, and how many did
// not; nullopt with `why` when the text is no JSON array at all. Only used
// once the typed reading of the whole list has failed.
std::optional<std::vector<meeting_index_entry>> fitting_elements(const std::string& text, std::size_t& misfits,
                                                                 std::string& why) {
  // Parsing is iterative, but nlohmann's value is destroyed recursively.
  if (!common::json_depth_within(text)) {
    why = fmt::format("nesting deeper than {} levels", common::k_max_json_depth);
    return std::nullopt;
  }
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    why = "not JSON";
    return std::nullopt;
  }
  if (!parsed.is_array()) {
    why = "not a JSON array";
    return std::nullopt;
  }
  std::vector<meeting_index_entry> out;
  out.reserve(parsed.size());
  for (const auto& element : parsed) {
    if (auto e = common::read_json_value<meeting_index_entry>(element); e && validate_meeting_id(e->meeting_id)) {
      out.push_back(std::move(*e));
    } else {
      ++misfits;
    }
  }
  return out;
}

// The entries of every record in `dir` whose id is not in `listed`; records
// that are no meeting records are counted in `unreadable` and left out. A
// record that could not be read at all (a passing error) fails the whole:
// a list made without it would drop that meeting for good.
result<std::vector<meeting_index_entry>> entries_from_records(const fs::path& dir, const std::set<std::string>& listed,
                                                              std::size_t& unreadable) {
  std::vector<std::pair<std::string, meeting_index_entry>> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() != ".json") continue;
    const std::string stem = p.stem().string();
    auto id = validate_meeting_id(stem);
    if (!id || *id != stem || listed.contains(stem)) continue;
    auto record = read_meeting_record(dir, stem);
    if (!record) {
      const auto& e = record.error();
      const bool judged = e.category == "record" || e.category == "utf8" || e.code == platform::file_missing_code() ||
                          e.code == platform::file_not_regular_code() || e.code == platform::file_too_large_code();
      if (!judged) {
        std::string_view why = e.message;
        if (why.starts_with("Failed to read meeting: ")) why.remove_prefix(std::string_view("Failed to read meeting: ").size());
        return fail(e.category, std::string(why), e.where, e.code);
      }
    }
    if (!record || record->meeting_id != stem) {
      ++unreadable;
      continue;
    }
    found.emplace_back(stem, index_entry_of(*record));
  }
  // By name first so that the result does not depend on the folder's order;
  // the caller sorts by time.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<meeting_index_entry> out;
  out.reserve(found.size());
  for (auto& [stem, entry] : found) out.push_back(std::move(entry));
  return out;
}

// Moves an index that does not read as a list of entries out of the way.
result<fs::path> set_aside(const fs::path& index) {
  const fs::path dir = index.parent_path();
  std::error_code ec;
  fs::path aside;
  for (int n = 0; n < 100; ++n) {
    aside = dir / (n == 0 ? fmt::format("index.corrupt-{}.json", utc_stamp())
                          : fmt::format("index.corrupt-{}-{}.json", utc_stamp(), n));
    if (!fs::exists(fs::symlink_status(aside, ec))) break;
  }
  fs::rename(index, aside, ec);
  if (ec) return fail("os", ec.message(), index.string(), ec.value());
  return aside;
}

}  // namespace

result<std::string> read_meeting_text(const fs::path& path) {
  auto text = platform::read_file(path, common::k_max_own_file_bytes);
  if (!text) return fail(text.error());
  if (!common::valid_utf8(*text)) return fail("utf8", "stream did not contain valid UTF-8", path.string());
  return std::move(*text);
}

result<meeting_summary> read_meeting_record(const fs::path& dir, const std::string& stem) {
  const fs::path path = dir / (stem + ".json");
  auto text = read_meeting_text(path);
  if (!text) return fail(text.error().category, "Failed to read meeting: " + text.error().message, path.string(),
                         text.error().code);
  auto record = meeting::read_meeting_summary(*text);
  if (!record) return fail("record", "Failed to parse meeting: " + record.error().message, path.string());
  return record;
}

meeting_index_entry index_entry_of(const meeting_summary& m) {
  meeting_index_entry e;
  e.meeting_id = m.meeting_id;
  e.title = m.title;
  e.summary = m.summary;
  e.summary_error = m.summary_error;
  e.key_decisions = m.key_decisions;
  e.action_items = m.action_items;
  e.duration_secs = m.duration_secs;
  e.timestamp = m.timestamp;
  e.display_time = m.display_time;
  e.speaker_count = meeting::distinct_speakers(m.utterances);
  e.language = m.language;
  e.transcription_status = m.transcription_status;
  e.transcription_error = m.transcription_error;
  return e;
}

void sort_newest_first(std::vector<meeting_index_entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const meeting_index_entry& a, const meeting_index_entry& b) { return a.timestamp > b.timestamp; });
}

result<std::vector<meeting_index_entry>> load_meetings_index(const fs::path& dir) {
  const fs::path index = dir / "index.json";
  auto text = platform::read_file(index, common::k_max_own_file_bytes);
  const bool missing = !text && text.error().code == platform::file_missing_code();
  // Anything else that kept the file from being read whole (a passing
  // EMFILE, ENFILE, EIO or ENOMEM; a folder or pipe under the name; a file
  // too large) says nothing about its content: leave it where it is.
  if (!text && !missing) return fail(text.error().category, k_read_failed + text.error().message, index.string(),
                                     text.error().code);

  std::vector<meeting_index_entry> entries;
  std::size_t misfits = 0;
  std::string why;
  if (text) {
    if (!common::valid_utf8(*text)) {
      why = "stream did not contain valid UTF-8";
    } else if (auto whole = common::read_json_text<std::vector<meeting_index_entry>>(*text)) {
      // The common case: one pass over the text, straight into the records.
      bool ids_valid = true;
      for (const auto& e : *whole) ids_valid = ids_valid && validate_meeting_id(e.meeting_id).has_value();
      if (ids_valid) return std::move(*whole);
      auto fit = fitting_elements(*text, misfits, why);
      if (fit) entries = std::move(*fit);
    } else if (auto fit = fitting_elements(*text, misfits, why)) {
      entries = std::move(*fit);
    }
    if (why.empty() && misfits == 0) return entries;
  }

  // Rebuild: the entries that fit, then every readable record not among them.
  std::set<std::string> listed;
  for (const auto& e : entries) listed.insert(e.meeting_id);
  std::size_t unreadable = 0;
  auto from_records = entries_from_records(dir, listed, unreadable);
  if (!from_records) {
    return fail(from_records.error().category, k_read_failed + from_records.error().message, index.string(),
                from_records.error().code);
  }
  const std::size_t added = from_records->size();
  for (auto& e : *from_records) entries.push_back(std::move(e));
  sort_newest_first(entries);

  std::string aside_name;
  if (text) {
    auto aside = set_aside(index);
    if (!aside) {
      return fail("os", k_read_failed + (why.empty() ? fmt::format("{} elements are not meeting entries", misfits) : why),
                  index.string(), aside.error().code);
    }
    aside_name = aside->filename().string();
  } else if (entries.empty()) {
    return entries;  // no index and nothing to list
  }
  if (auto w = store_meetings_index(dir, entries); !w) {
    // The list is right for this answer; the next read rebuilds it again.
    common::log_line("[meetings] could not write the rebuilt index.json: " + w.error().describe());
  }
  const std::string cause = !text ? std::string("it was missing")
                            : !why.empty() ? fmt::format("it could not be read ({})", why)
                                           : fmt::format("{} of its elements were not meeting entries", misfits);
  common::log_line(fmt::format("[meetings] index.json rebuilt because {}{}: {} entries, {} of them from the meeting "
                               "records{}",
                               cause, aside_name.empty() ? "" : "; the old file is kept as " + aside_name,
                               entries.size(), added,
                               unreadable ? fmt::format(" ({} records could not be read)", unreadable) : ""));
  return entries;
}

result<void> store_meetings_index(const fs::path& dir, const std::vector<meeting_index_entry>& entries) {
  return platform::replace_file(dir / "index.json", meeting::write_meeting_index(entries), 0600);
}

result<void> change_meetings_index(const fs::path& dir, const char* write_prefix,
                                   const std::function<bool(std::vector<meeting_index_entry>&)>& change) {
  auto entries = load_meetings_index(dir);
  if (!entries) return fail(entries.error());
  if (!change(*entries)) return {};
  if (auto w = store_meetings_index(dir, *entries); !w) {
    return fail(w.error().category, write_prefix + w.error().message, w.error().where, w.error().code);
  }
  return {};
}

}  // namespace qbk::meeting
