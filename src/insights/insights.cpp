#include "insights/insights.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "bridge/command_declaration.hpp"
#include "speech_metrics/speech_metrics.hpp"

namespace qbk::insights {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

constexpr double k_seconds_per_dictation = 15.0;
constexpr double k_typing_wpm = 40.0;
constexpr std::int64_t k_day = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

chr::sys_days utc_day(const config::instant& t) { return chr::sys_days(chr::days(floor_div(t.seconds, k_day))); }

unsigned utc_hour(const config::instant& t) {
  return static_cast<unsigned>((t.seconds - floor_div(t.seconds, k_day) * k_day) / 3600);
}

std::string date_text(chr::sys_days d) {
  const chr::year_month_day ymd(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

config::instant to_instant(chr::system_clock::time_point now) {
  const auto ns = chr::duration_cast<chr::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t s = floor_div(ns, 1'000'000'000);
  return {s, ns - s * 1'000'000'000};
}

config::instant midnight(chr::sys_days d) { return {d.time_since_epoch().count() * k_day, 0}; }

bool before(const config::instant& a, const config::instant& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos < b.nanos);
}

// Monday of the UTC week that holds `now`.
chr::sys_days current_monday(const config::instant& now) {
  const chr::sys_days today = utc_day(now);
  const unsigned since_monday = (chr::weekday(today).c_encoding() + 6) % 7;
  return today - chr::days(since_monday);
}

json week(chr::sys_days monday, std::span<const dated_entry> entries) {
  json w;
  w["metrics"] = compute_insight_metrics(entries);
  w["week_start"] = date_text(monday);
  return w;
}

// Time saved against typing `words` at 40 words a minute, speaking at `wpm`.
double time_saved(double words, double wpm) {
  return std::max(0.0, words / k_typing_wpm * 60 - (wpm > 0 ? words / wpm * 60 : 0.0));
}

}  // namespace

std::optional<dated_entry> parse_entry_time(const config::HistoryEntry& entry) {
  // Its words are not known yet: counting it would add a dictation of none.
  if (entry.transcription_error) return std::nullopt;
  auto t = config::parse_rfc3339(entry.time);
  if (!t) return std::nullopt;
  auto view = [](const std::optional<std::string>& o) {
    return o ? std::optional<std::string_view>(*o) : std::nullopt;
  };
  return dated_entry{entry.text, view(entry.style), view(entry.language), *t};
}

std::vector<dated_entry> collect_dated_entries(std::span<const config::HistoryEntry> history) {
  std::vector<dated_entry> out;
  out.reserve(history.size());
  for (const auto& e : history) {
    if (auto d = parse_entry_time(e)) out.push_back(std::move(*d));
  }
  return out;
}

json compute_insight_metrics(std::span<const dated_entry> entries) {
  std::map<std::string, std::uint32_t, std::less<>> styles = {
      {"casual", 0}, {"professional", 0}, {"spoken", 0}, {"technical", 0}};
  std::map<std::string, std::uint32_t, std::less<>> languages;
  // Looks a key up without building a string unless it is new.
  auto bump = [](auto& table, std::string_view key) {
    auto it = table.find(key);
    if (it == table.end()) it = table.emplace(std::string(key), 0).first;
    ++it->second;
  };
  std::array<std::uint32_t, 24> hourly{};
  struct day_total {
    std::uint64_t words = 0, sessions = 0;
  };
  // Keyed by the day itself, so the records come out in date order.
  std::map<chr::sys_days, day_total> days;
  std::vector<speech_metrics::speech_entry> speech;
  speech.reserve(entries.size());
  std::uint64_t total_words = 0;

  for (const auto& e : entries) {
    const std::uint64_t words = speech_metrics::count_words(e.text);
    total_words += words;
    ++hourly[utc_hour(e.time)];
    auto& day = days[utc_day(e.time)];
    day.words += words;
    ++day.sessions;
    bump(styles, e.style ? *e.style : std::string_view("spoken"));
    if (e.language && !e.language->empty()) bump(languages, *e.language);
    speech.push_back({e.text, e.style});
  }

  const double W = static_cast<double>(total_words);
  const double S = static_cast<double>(entries.size());
  const double D = S * k_seconds_per_dictation;
  const double avg_wpm = D > 0 ? W / D * 60 : 0.0;

  json daily = json::array();
  for (const auto& [d, t] : days) {
    daily.push_back({{"date", date_text(d)},
                     {"sessions", t.sessions},
                     {"time_saved_seconds", time_saved(static_cast<double>(t.words), avg_wpm)},
                     {"words", t.words}});
  }

  json m;
  m["avg_words_per_session"] = entries.empty() ? 0.0 : W / S;
  m["avg_wpm"] = avg_wpm;
  m["daily"] = std::move(daily);
  m["hourly_sessions"] = hourly;
  json language_counts = json::object();
  for (const auto& [k, v] : languages) language_counts[k] = v;
  json style_counts = json::object();
  for (const auto& [k, v] : styles) style_counts[k] = v;
  m["language_counts"] = std::move(language_counts);
  m["speech_intelligence"] = speech_metrics::compute_speech_metrics(speech);
  m["style_counts"] = std::move(style_counts);
  m["time_saved_seconds"] = time_saved(W, avg_wpm);
  m["total_duration_seconds"] = D;
  m["total_sessions"] = static_cast<std::uint64_t>(entries.size());
  m["total_words"] = total_words;
  return m;
}

json insights_snapshot(std::span<const config::HistoryEntry> history, chr::system_clock::time_point now) {
  const config::instant n = to_instant(now);
  const chr::sys_days monday = current_monday(n);
  const config::instant start = midnight(monday);
  std::vector<dated_entry> entries;
  entries.reserve(history.size());
  for (const auto& e : history) {
    auto d = parse_entry_time(e);
    // start <= t <= now: a dictation stamped later than the call is left out.
    if (d && !before(d->time, start) && !before(n, d->time)) entries.push_back(std::move(*d));
  }
  return week(monday, entries);
}

json insights_history(std::span<const config::HistoryEntry> history, chr::system_clock::time_point now,
                   std::uint32_t weeks) {
  weeks = std::min(weeks, k_max_history_weeks);
  const config::instant n = to_instant(now);
  const chr::sys_days monday = current_monday(n);
  const std::vector<dated_entry> dated = collect_dated_entries(history);
  json out = json::array();
  std::vector<dated_entry> in_week;
  for (std::uint32_t v = weeks; v-- > 0;) {
    const chr::sys_days start = monday - chr::days(7 * static_cast<std::int64_t>(v));
    const config::instant from = midnight(start), to = midnight(start + chr::days(7));
    in_week.clear();
    for (const auto& d : dated) {
      if (!before(d.time, from) && before(d.time, to)) in_week.push_back(d);
    }
    out.push_back(week(start, in_week));
  }
  return out;
}

namespace {

struct history_call {
  std::optional<std::uint32_t> weeks;
};

}  // namespace
}  // namespace qbk::insights

template <>
struct qbk::common::record_spec<qbk::insights::history_call> {
  using R = qbk::insights::history_call;
  static constexpr std::string_view name = "GetGryftHistoryArgs";
  static constexpr std::array fields{field<&R::weeks>("weeks")};
};

namespace qbk::insights {
namespace {

// One week of usage insights as both insight commands answer it (a list of
// them, then the one).
constexpr std::string_view gryft_week_list_type =
    "{ week_start: string; metrics: { avg_words_per_session: number; avg_wpm: number; "
    "daily: { date: string; sessions: number; time_saved_seconds: number; "
    "words: number }[]; hourly_sessions: number[]; "
    "language_counts: Record<string, number>; "
    "speech_intelligence: { clarity: { flesch_kincaid_grade: number; "
    "flesch_reading_ease: number; total_sentences: number; total_syllables: number }; "
    "confidence: { hedging_count: number; hedging_rate_per_100: number; "
    "top_hedges: Record<string, number> }; "
    "filler_words: { breakdown: Record<string, number>; rate_per_100: number; "
    "total: number }; post_processing: { processed_entries: number; "
    "processing_rate: number; raw_entries: number; total_entries: number }; "
    "vocabulary: { richness: number; total_words: number; unique_words: number } }; "
    "style_counts: Record<string, number>; time_saved_seconds: number; "
    "total_duration_seconds: number; total_sessions: number; total_words: number } }[]";
constexpr std::string_view gryft_week_type = gryft_week_list_type.substr(0, gryft_week_list_type.size() - 2);

}  // namespace

std::vector<bridge::command_declaration> insights_commands() {
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare({.name = "compute_gryft_snapshot",
                                 .on_refusal = bridge::refusal_answer::empty_object,
                                 .result_ts = std::string(gryft_week_type)},
                                [](const bridge::command_call&) -> result<json> {
                                  const config::Config c = config::read_config();
                                  return insights_snapshot(c.history, chr::system_clock::now());
                                }));
  out.push_back(bridge::declare<history_call>({.name = "get_gryft_history",
                                               .on_refusal = bridge::refusal_answer::empty_list,
                                               .result_ts = std::string(gryft_week_list_type)},
                                              [](const bridge::command_call&, history_call a) -> result<json> {
                                                const config::Config c = config::read_config();
                                                return insights_history(c.history, chr::system_clock::now(),
                                                                        a.weeks.value_or(k_default_history_weeks));
                                              }));
  return out;
}

}  // namespace qbk::insights
