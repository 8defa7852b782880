// Weekly usage records computed from the dictation history: words, sessions,
// hours, styles, languages, time saved against typing, and the speaking
// metrics. Weeks run Monday 00:00 to Monday 00:00 UTC; every date and hour is
// UTC. Nothing is stored: each command reads the settings afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/history.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::insights {

// One history entry with its time read as a UTC instant. Views into the
// HistoryEntry it came from, which must outlive it (a week's record reads
// every entry of a long history; copying their texts would double the work).
struct dated_entry {
  std::string_view text;
  std::optional<std::string_view> style;
  std::optional<std::string_view> language;
  config::instant time;
};

// The most weeks get_gryft_history answers: ten years. A larger request is
// clamped, since every week costs a pass over the whole history and weeks
// near 2^32 would run for hours and leave the range of dates.
inline constexpr std::uint32_t k_max_history_weeks = 520;
inline constexpr std::uint32_t k_default_history_weeks = 8;

// Pure; any thread. nullopt when the time is not RFC 3339 ("T", "t" or a
// blank between date and time; optional fraction; "Z" or a numeric offset),
// and for a dictation that could not be transcribed (no words to count).
std::optional<dated_entry> parse_entry_time(const config::HistoryEntry& entry);

// Pure; any thread. Every entry parse_entry_time reads, in history order.
std::vector<dated_entry> collect_dated_entries(std::span<const config::HistoryEntry> history);

// Pure; any thread. The GryftMetrics object of the entries (keys in byte
// order; floats always written with a fraction).
nlohmann::json compute_insight_metrics(std::span<const dated_entry> entries);

// Pure; any thread. The GryftWeek {metrics, week_start} of the UTC week that
// holds `now`, over the entries from its Monday 00:00 up to `now` inclusive.
nlohmann::json insights_snapshot(std::span<const config::HistoryEntry> history,
                              std::chrono::system_clock::time_point now);

// Pure; any thread. `weeks` GryftWeek records (clamped to
// k_max_history_weeks), oldest first, the last one the week that holds
// `now`; each week is half-open, so the current one reaches to next Monday.
nlohmann::json insights_history(std::span<const config::HistoryEntry> history,
                             std::chrono::system_clock::time_point now, std::uint32_t weeks);

// any thread. compute_gryft_snapshot and get_gryft_history.
std::vector<bridge::command_declaration> insights_commands();

}  // namespace qbk::insights
