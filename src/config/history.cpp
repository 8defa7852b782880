/*
 * Builds, stores, edits and prunes dictation history entries, and checks the recording paths they
 * name. Changes to the stored history run as a callback inside update_config, which loads the
 * settings, applies the callback and saves under one lock, so no other update_config call can slip
 * in between. An entry's size is checked before it enters the record, and adding an entry also
 * prunes old ones in the same save.
 */
#include "config/history.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/time.hpp"

namespace qbk::config {
namespace {

// Fixed English names: GTK calls setlocale, so strftime's %b and %p would
// follow the user's language.
constexpr const char* k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string format_display_time(std::chrono::system_clock::time_point t) {
  const std::tm tm = common::local_tm(std::chrono::system_clock::to_time_t(t));
  // Midnight and noon both give 0 modulo 12 and must show as 12: 00:05 becomes 12:05 AM, 12:05
  // becomes 12:05 PM and 14:05 becomes 2:05 PM.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{}:{:02} {}, {} {}", hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM", k_months[tm.tm_mon],
                     tm.tm_mday);
}

HistoryEntry make_history_entry(const history_input& in, std::chrono::system_clock::time_point now) {
  HistoryEntry e;
  e.time = format_rfc3339_utc(now);
  e.display_time = format_display_time(now);
  e.text = in.text;
  e.language = in.language;
  // "spoken" is stored as no style at all. In the same way a false translated and an empty app or
  // audio_path stay unset, so readers must treat absence as the plain case.
  if (in.style && *in.style != "spoken") e.style = in.style;
  if (in.translated.value_or(false)) e.translated = true;
  if (in.app && !in.app->empty()) e.app = in.app;
  if (in.audio_path && !in.audio_path->empty()) e.audio_path = in.audio_path;
  if (in.transcription_error) e.transcription_error = in.transcription_error;
  return e;
}

// Counts UTF-8 bytes, not characters, and leaves out the translated flag and the JSON's keys,
// quotes and escapes, so the entry takes more room in the file than this sum.
std::size_t history_entry_bytes(const HistoryEntry& e) {
  std::size_t n = e.time.size() + e.display_time.size() + e.text.size();
  for (const auto* o : {&e.language, &e.style, &e.app, &e.audio_path, &e.transcription_error}) {
    if (*o) n += (*o)->size();
  }
  return n;
}

namespace {

unexpected_error too_long_for_history() {
  return fail("config", fmt::format("This dictation is too long to keep in the history (over {} KiB).",
                                    k_max_history_entry_bytes / 1024));
}

}  // namespace

result<HistoryEntry> add_history_entry(const history_input& in) {
  return add_history_entry(in, std::chrono::system_clock::now());
}

result<HistoryEntry> add_history_entry(const history_input& in, std::chrono::system_clock::time_point when) {
  // Pruning measures from the present, not from `when`. An entry stamped 40 days ago with
  // history_days at 30 is therefore pruned in the same save that adds it, yet still returned.
  const auto now = std::chrono::system_clock::now();
  HistoryEntry entry = make_history_entry(in, when);
  // Each append rewrites the whole settings file: one oversized entry, or a
  // few, would push it past what a load reads.
  if (history_entry_bytes(entry) > k_max_history_entry_bytes) return too_long_for_history();
  auto saved = update_config([&](Config& c) {
    c.history.push_back(entry);
    prune_history(c, now);
  });
  if (!saved) return fail(saved.error());
  return entry;
}

result<std::optional<HistoryEntry>> change_history_entry(std::string_view time,
                                                         const std::function<void(HistoryEntry&)>& change) {
  std::optional<HistoryEntry> changed;
  bool too_long = false;
  auto saved = update_config([&](Config& c) {
    // Compares the stamp as text, so the same instant written differently does not match; among
    // equal stamps the first, oldest in list order, is taken.
    auto it = std::find_if(c.history.begin(), c.history.end(), [&](const HistoryEntry& e) { return e.time == time; });
    if (it == c.history.end()) return;
    // The change works on a copy, so an oversized result can be dropped with the stored entry
    // untouched.
    HistoryEntry next = *it;
    change(next);
    if (history_entry_bytes(next) > k_max_history_entry_bytes) {
      too_long = true;
      return;
    }
    *it = next;
    changed = std::move(next);
  });
  // Tested before the save's result, so the caller gets the size refusal whatever the save
  // answered.
  if (too_long) return too_long_for_history();
  if (!saved) return fail(saved.error());
  return changed;
}

result<std::filesystem::path> kept_recording_path(std::string_view audio_path) {
  namespace fs = std::filesystem;
  auto dir = common::audio_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  const fs::path resolved_dir = fs::canonical(*dir, ec);
  if (ec) return fail("config", "Cannot resolve audio dir: " + ec.message());
  // Resolves links, yet accepts a file that does not exist, so a deleted recording reaches the "no
  // longer kept" answer below. A link in the folder to a file elsewhere resolves to that other
  // parent and is refused. The extension test is case-sensitive.
  const fs::path resolved = fs::weakly_canonical(fs::path(std::string(audio_path)), ec);
  if (ec || resolved.parent_path() != resolved_dir || resolved.extension() != ".wav") {
    return fail("config", "This recording is not one of the kept dictation recordings.");
  }
  const auto st = fs::symlink_status(resolved, ec);
  if (ec || !fs::exists(st)) return fail("config", "The recording is no longer kept.");
  if (!fs::is_regular_file(st)) return fail("config", "This recording is not one of the kept dictation recordings.");
  return resolved;
}

void prune_history(Config& config, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto now_ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const instant n{now_ns / 1'000'000'000, now_ns % 1'000'000'000};
  // A u32 day count is at most about 3.7e14 seconds: no overflow in int64.
  const instant cutoff{n.seconds - static_cast<std::int64_t>(config.history_days) * 86400, n.nanos};
  // With history_days at 30 the cutoff is 2,592,000 seconds before now, and an entry exactly at it
  // stays. Zero has no special meaning: the cutoff is then now itself.
  std::erase_if(config.history, [&](const HistoryEntry& e) {
    auto t = parse_rfc3339(e.time);
    if (!t) return false;
    return t->seconds < cutoff.seconds || (t->seconds == cutoff.seconds && t->nanos < cutoff.nanos);
  });
}

}  // namespace qbk::config
