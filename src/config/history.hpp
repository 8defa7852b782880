// The dictation history: the `history` key of the settings, oldest first,
// pruned by age. Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"
#include "config/config.hpp"

namespace qbk::config {

// The settings' timestamps (history entries) are RFC 3339 text.
using common::format_rfc3339_utc;
using common::instant;
using common::parse_rfc3339;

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
