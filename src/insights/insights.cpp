/*
 * Turns the dictation history into one JSON record per week. Entry times are parsed into
 * dated_entry values, these are filtered by the week's bounds, and week() labels the metrics
 * computed over them. insights_snapshot stops at the current instant, while insights_history
 * repeats the filter for a run of weeks. The figure structs and their record_spec tables take no
 * part in the computation: they describe the finished JSON, so they must name the same keys it
 * writes. The entries are views, so the history has to stay alive until the JSON is built.
 */
#include "insights/insights.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bridge/command_declaration.hpp"
#include "speech_metrics/speech_metrics.hpp"

namespace qbk::insights {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

// No measured length is used: a flat 15 seconds per entry stands for the speaking time. The
// average speed is thus four times the average words per session, so 20 words a session reads as
// 80 words a minute.
constexpr double k_seconds_per_dictation = 15.0;
constexpr double k_typing_wpm = 40.0;
constexpr std::int64_t k_day = 86'400;

// Rounds toward negative infinity, where / truncates toward zero. Second -1 must fall on day -1
// (1969-12-31): -1 / 86400 is 0 with a remainder and mixed signs, so q - 1 gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

chr::sys_days utc_day(const config::instant& t) { return chr::sys_days(chr::days(floor_div(t.seconds, k_day))); }

// Subtracting the floored day leaves 0 to 86399 even before 1970, so the result is 0 to 23 and can
// index the hourly table without a check. Second -1 leaves 86399, which is hour 23.
unsigned utc_hour(const config::instant& t) {
  return static_cast<unsigned>((t.seconds - floor_div(t.seconds, k_day) * k_day) / 3600);
}

std::string date_text(chr::sys_days d) {
  const chr::year_month_day ymd(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The floored second keeps nanos within 0 to 999,999,999 for times before 1970 too, which before()
// relies on when it compares seconds first.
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
  // c_encoding counts Sunday as 0, so adding 6 modulo 7 makes Monday 0 and Sunday 6: a Sunday
  // steps back six days, a Monday none.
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
  // 20 words take 30 seconds to type at 40 words a minute; spoken at 80 they take 15, so 15 are
  // saved. Speech slower than typing is clamped to 0 rather than reported as a loss, which under
  // the flat 15 seconds means an average below ten words a session.
  return std::max(0.0, words / k_typing_wpm * 60 - (wpm > 0 ? words / wpm * 60 : 0.0));
}

}  // namespace

std::optional<dated_entry> parse_entry_time(const config::HistoryEntry& entry) {
  // Its words are not known yet: counting it would add a dictation of none.
  if (entry.transcription_error) return std::nullopt;
  auto t = config::parse_rfc3339(entry.time);
  if (!t) return std::nullopt;
  // Takes the optional by reference: the view must point into the entry's own string, not into a
  // copy that dies with the call.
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

// One pass gathers the tallies, then the averages are derived from the totals. An empty span still
// yields the same keys, with zero totals and an empty daily list, so a week without dictations
// keeps the full shape.
json compute_insight_metrics(std::span<const dated_entry> entries) {
  // These four styles start at 0 so that they appear even when unused; another style gets its key
  // on first sight. less<> lets find take a string_view.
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
    // operator[] creates a zeroed total on a day's first entry, so days without dictations are
    // absent from daily.
    auto& day = days[utc_day(e.time)];
    day.words += words;
    ++day.sessions;
    // A missing style is tallied as spoken, but the speech metrics input below receives the
    // missing value unchanged.
    bump(styles, e.style ? *e.style : std::string_view("spoken"));
    // Entries without a language are left out, so these counts can add up to less than
    // total_sessions.
    if (e.language && !e.language->empty()) bump(languages, *e.language);
    speech.push_back({e.text, e.style});
  }

  const double W = static_cast<double>(total_words);
  const double S = static_cast<double>(entries.size());
  const double D = S * k_seconds_per_dictation;
  // D is 0 only for an empty span; the guard avoids 0 / 0, whose NaN the JSON library would write
  // as null.
  const double avg_wpm = D > 0 ? W / D * 60 : 0.0;

  json daily = json::array();
  for (const auto& [d, t] : days) {
    // Each day is valued at the average speed of the whole span, not its own, so the days' savings
    // add up to the total apart from rounding.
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
  // Times are parsed once here, so the loop over the weeks only compares instants.
  const std::vector<dated_entry> dated = collect_dated_entries(history);
  json out = json::array();
  std::vector<dated_entry> in_week;
  // Counts down without the unsigned v wrapping inside the body: for 3 weeks it takes 2, 1, 0, so
  // the starts lie 14, 7 and 0 days before this Monday and the oldest week comes first. With 0
  // weeks the answer is an empty array.
  for (std::uint32_t v = weeks; v-- > 0;) {
    const chr::sys_days start = monday - chr::days(7 * static_cast<std::int64_t>(v));
    const config::instant from = midnight(start), to = midnight(start + chr::days(7));
    in_week.clear();
    for (const auto& d : dated) {
      // A dictation at exactly Monday 00:00 belongs to the week it opens, so no entry lands in two
      // weeks. In the current week an entry stamped after now still counts, unlike in
      // insights_snapshot.
      if (!before(d.time, from) && before(d.time, to)) in_week.push_back(d);
    }
    out.push_back(week(start, in_week));
  }
  return out;
}

namespace {

struct history_call {
  // Empty when the caller leaves it out; the command then uses k_default_history_weeks.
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

// One week of usage insights as both insight commands answer it (the one,
// then a list of them): what insights_snapshot and compute_insight_metrics
// build, declared for the page typings and for the tests that read each
// answer back as it.
using count_table = std::map<std::string, std::uint64_t>;

struct clarity_figures {
  double flesch_kincaid_grade = 0;
  double flesch_reading_ease = 0;
  std::uint64_t total_sentences = 0;
  std::uint64_t total_syllables = 0;
};
struct confidence_figures {
  std::uint64_t hedging_count = 0;
  double hedging_rate_per_100 = 0;
  count_table top_hedges;
};
struct filler_word_figures {
  count_table breakdown;
  double rate_per_100 = 0;
  std::uint64_t total = 0;
};
struct post_processing_figures {
  std::uint64_t processed_entries = 0;
  double processing_rate = 0;
  std::uint64_t raw_entries = 0;
  std::uint64_t total_entries = 0;
};
struct vocabulary_figures {
  double richness = 0;
  std::uint64_t total_words = 0;
  std::uint64_t unique_words = 0;
};
// Describes the object that speech_metrics::compute_speech_metrics returns, stored under
// speech_intelligence; a change of shape there has to be carried over here.
struct speech_figures {
  clarity_figures clarity;
  confidence_figures confidence;
  filler_word_figures filler_words;
  post_processing_figures post_processing;
  vocabulary_figures vocabulary;
};
struct day_figures {
  std::string date;
  std::uint64_t sessions = 0;
  double time_saved_seconds = 0;
  std::uint64_t words = 0;
};
struct week_metrics {
  double avg_words_per_session = 0;
  double avg_wpm = 0;
  std::vector<day_figures> daily;
  // Holds 24 counts, indexed by UTC hour; the vector type itself does not fix that length.
  std::vector<std::uint32_t> hourly_sessions;
  count_table language_counts;
  speech_figures speech_intelligence;
  count_table style_counts;
  double time_saved_seconds = 0;
  double total_duration_seconds = 0;
  std::uint64_t total_sessions = 0;
  std::uint64_t total_words = 0;
};
struct insight_week {
  std::string week_start;
  week_metrics metrics;
};

}  // namespace
}  // namespace qbk::insights

namespace qbk::common {

// The strings here and in the tables that follow are the JSON keys. The compiler checks the member
// pointers but not the spelling, so a renamed key must be changed in the code that builds the JSON
// as well.
template <>
struct record_spec<insights::clarity_figures> {
  using R = insights::clarity_figures;
  static constexpr std::string_view name = "Clarity";
  static constexpr std::array fields{
      field<&R::flesch_kincaid_grade>("flesch_kincaid_grade", required),
      field<&R::flesch_reading_ease>("flesch_reading_ease", required),
      field<&R::total_sentences>("total_sentences", required),
      field<&R::total_syllables>("total_syllables", required),
  };
};
template <>
struct record_spec<insights::confidence_figures> {
  using R = insights::confidence_figures;
  static constexpr std::string_view name = "Confidence";
  static constexpr std::array fields{
      field<&R::hedging_count>("hedging_count", required),
      field<&R::hedging_rate_per_100>("hedging_rate_per_100", required),
      field<&R::top_hedges>("top_hedges", required),
  };
};
template <>
struct record_spec<insights::filler_word_figures> {
  using R = insights::filler_word_figures;
  static constexpr std::string_view name = "FillerWords";
  static constexpr std::array fields{
      field<&R::breakdown>("breakdown", required),
      field<&R::rate_per_100>("rate_per_100", required),
      field<&R::total>("total", required),
  };
};
template <>
struct record_spec<insights::post_processing_figures> {
  using R = insights::post_processing_figures;
  static constexpr std::string_view name = "PostProcessing";
  static constexpr std::array fields{
      field<&R::processed_entries>("processed_entries", required),
      field<&R::processing_rate>("processing_rate", required),
      field<&R::raw_entries>("raw_entries", required),
      field<&R::total_entries>("total_entries", required),
  };
};
template <>
struct record_spec<insights::vocabulary_figures> {
  using R = insights::vocabulary_figures;
  static constexpr std::string_view name = "Vocabulary";
  static constexpr std::array fields{
      field<&R::richness>("richness", required),
      field<&R::total_words>("total_words", required),
      field<&R::unique_words>("unique_words", required),
  };
};
template <>
struct record_spec<insights::speech_figures> {
  using R = insights::speech_figures;
  static constexpr std::string_view name = "SpeechIntelligence";
  static constexpr std::array fields{
      field<&R::clarity>("clarity", required),
      field<&R::confidence>("confidence", required),
      field<&R::filler_words>("filler_words", required),
      field<&R::post_processing>("post_processing", required),
      field<&R::vocabulary>("vocabulary", required),
  };
};
template <>
struct record_spec<insights::day_figures> {
  using R = insights::day_figures;
  static constexpr std::string_view name = "DailyInsight";
  static constexpr std::array fields{
      field<&R::date>("date", required),
      field<&R::sessions>("sessions", required),
      field<&R::time_saved_seconds>("time_saved_seconds", required),
      field<&R::words>("words", required),
  };
};
// These keys can all be required because compute_insight_metrics sets each of them even for an
// empty week.
template <>
struct record_spec<insights::week_metrics> {
  using R = insights::week_metrics;
  static constexpr std::string_view name = "InsightMetrics";
  static constexpr std::array fields{
      field<&R::avg_words_per_session>("avg_words_per_session", required),
      field<&R::avg_wpm>("avg_wpm", required),
      field<&R::daily>("daily", required),
      field<&R::hourly_sessions>("hourly_sessions", required),
      field<&R::language_counts>("language_counts", required),
      field<&R::speech_intelligence>("speech_intelligence", required),
      field<&R::style_counts>("style_counts", required),
      field<&R::time_saved_seconds>("time_saved_seconds", required),
      field<&R::total_duration_seconds>("total_duration_seconds", required),
      field<&R::total_sessions>("total_sessions", required),
      field<&R::total_words>("total_words", required),
  };
};
template <>
struct record_spec<insights::insight_week> {
  using R = insights::insight_week;
  static constexpr std::string_view name = "GryftWeek";
  static constexpr std::array fields{
      field<&R::week_start>("week_start", required),
      field<&R::metrics>("metrics", required),
  };
};

}  // namespace qbk::common

namespace qbk::insights {

std::vector<bridge::command_declaration> insights_commands() {
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare(
      bridge::returns<insight_week>(
          {.name = "compute_gryft_snapshot", .on_refusal = bridge::refusal_answer::empty_object}),
      [](const bridge::command_call&) -> result<json> {
        // Kept in a local for the whole call, since the dated entries view strings inside
        // c.history while the JSON is being built.
        const config::Config c = config::read_config();
        return insights_snapshot(c.history, chr::system_clock::now());
      }));
  // The refusal answer follows the shape of the normal answer: a list here, an object for the
  // snapshot.
  out.push_back(bridge::declare<history_call>(
      bridge::returns<std::vector<insight_week>>(
          {.name = "get_gryft_history", .on_refusal = bridge::refusal_answer::empty_list}),
      [](const bridge::command_call&, history_call a) -> result<json> {
        const config::Config c = config::read_config();
        return insights_history(c.history, chr::system_clock::now(), a.weeks.value_or(k_default_history_weeks));
      }));
  return out;
}

}  // namespace qbk::insights
