// The dictation history: the `history` key of the settings, oldest first,
// pruned by age. Pure functions, but for the two that change the stored
// history (through update_config); any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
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
  // The native side's entries only (no page sends it).
  std::optional<std::string> transcription_error;
};
HistoryEntry make_history_entry(const history_input& in, std::chrono::system_clock::time_point now);

// The most one entry may hold, its texts' bytes together. A dictation stops
// after 120 s, a few KiB of words at any speaking pace: this leaves a wide
// margin, and a thousand entries at the bound still fit well within the
// settings file that a load reads (64 MiB).
inline constexpr std::size_t k_max_history_entry_bytes = 64 * 1024;

// pure. The bytes of the entry's texts (what k_max_history_entry_bytes bounds).
std::size_t history_entry_bytes(const HistoryEntry& e);

// Adds the entry made from `in` now at the end of the stored history and
// prunes it: what append_history does. Answers the entry, or the save's
// failure (the entry is then lost). An entry over k_max_history_entry_bytes
// is refused, nothing saved: "This dictation is too long to keep in the
// history (over 64 KiB)."
result<HistoryEntry> add_history_entry(const history_input& in);
// The same, stamped `when` (a dictation recovered after the app ended).
result<HistoryEntry> add_history_entry(const history_input& in, std::chrono::system_clock::time_point when);

// Applies `change` to the stored entry stamped `time` (the entry's identity)
// and saves. Answers the changed entry; nullopt, with nothing saved, when no
// entry has that stamp (pruned meanwhile); the refusal of add_history_entry
// when the changed entry would be too big (the entry stays as it was); or the
// save's failure.
result<std::optional<HistoryEntry>> change_history_entry(std::string_view time,
                                                         const std::function<void(HistoryEntry&)>& change);

// The kept recording an entry's audio_path names, as a canonical path: a
// regular .wav file directly in the audio folder. Anything else (a path
// outside it, a link out of it, a missing file) fails with a text for the user.
result<std::filesystem::path> kept_recording_path(std::string_view audio_path);

// Removes entries whose time parses and lies strictly before
// now - history_days days; keeps the rest (unparsable ones too) in order.
void prune_history(Config& config, std::chrono::system_clock::time_point now);

}  // namespace qbk::config
