// The dictation history: the `history` key of the settings, oldest first,
// pruned by age. Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace qbk::config {

// "2026-12-14T14:20:31.123456789+00:00": UTC, numeric offset, the fraction
// left out when zero, else 3, 6 or 9 digits (the fewest that hold it).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

// The instant of an RFC 3339 date-time with any offset (or "Z"), as whole
// seconds since the Unix epoch plus nanoseconds; nullopt when the text is no
// such date-time. Years 0000 to 9999 all fit.
struct instant {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;  // 0 .. 999'999'999
};
std::optional<instant> parse_rfc3339(std::string_view text);

// "2:05 PM, Dec 14": the local time, with English month and AM/PM names
// whatever the process locale.
std::string format_display_time(std::chrono::system_clock::time_point t);

// What append_history stores for one dictation.
struct history_input {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> style;
  std::optional<bool> translated;
  std::optional<std::string> app;
  std::optional<std::string> audio_path;
};
HistoryEntry make_history_entry(const history_input& in, std::chrono::system_clock::time_point now);

// Removes entries whose time parses and lies strictly before
// now - history_days days; keeps the rest (unparsable ones too) in order.
void prune_history(Config& config, std::chrono::system_clock::time_point now);

}  // namespace qbk::config
