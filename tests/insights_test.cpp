// Weekly usage records: week windows in UTC, the figures of a week, and the
// two commands driven through the real dispatcher on a temporary settings
// folder.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/history.hpp"
#include "insights/insights.hpp"
#include "speech_metrics/speech_metrics.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"

using namespace qbk::insights;
using qbk::config::HistoryEntry;
using nlohmann::json;
using std::chrono::system_clock;

namespace {

// Seconds and nanoseconds are added first and then cut to the clock's own tick, so a clock coarser
// than a nanosecond loses the remainder. Tests that need single-nanosecond precision therefore put
// it in the history text and keep the "now" they build here on a coarser value.
system_clock::time_point at(std::string_view rfc3339) {
  const auto t = qbk::config::parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(t->seconds) + std::chrono::nanoseconds(t->nanos)));
}

// Leaving style or language out stores no value, which the figures treat differently from an empty
// string: a missing style counts as "spoken", while an empty style gets a key of its own.
HistoryEntry entry(std::string time, std::string text, std::optional<std::string> style = std::nullopt,
                   std::optional<std::string> language = std::nullopt) {
  HistoryEntry e;
  e.time = std::move(time);
  e.text = std::move(text);
  e.style = std::move(style);
  e.language = std::move(language);
  return e;
}

std::vector<dated_entry> dated(const std::vector<HistoryEntry>& history) { return collect_dated_entries(history); }

// Wednesday of the week that starts Monday 2026-12-14.
const char* k_wednesday_noon = "2026-12-16T12:00:00Z";

}  // namespace

TEST(GryftMetrics, EmptyWeekIsTheAllZeroRecord) {
  // The record is compared as text and not as JSON because JSON equality takes 0 and 0.0 as equal.
  // The dump also fixes which figures are floating point and that all 24 hours are present.
  const json m = compute_insight_metrics({});
  EXPECT_EQ(m.dump(), std::string(R"({"avg_words_per_session":0.0,"avg_wpm":0.0,"daily":[],)") +
                          R"("hourly_sessions":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)" +
                          R"("language_counts":{},"speech_intelligence":)" +
                          qbk::speech_metrics::compute_speech_metrics({}).dump() +
                          R"(,"style_counts":{"casual":0,"professional":0,"spoken":0,"technical":0},)" +
                          R"("time_saved_seconds":0.0,"total_duration_seconds":0.0,"total_sessions":0,"total_words":0})");
}

TEST(GryftMetrics, TotalsAndTimeSaved) {
  struct row {
    std::vector<const char*> texts;
    std::uint64_t words;
    double duration, wpm, saved, per_session;
  };
  // Each dictation is taken as 15 s and typing as 40 words a minute. Row two: 30 words in 2 x 15 s
  // is 60 wpm; typing them takes 45 s, so 45 - 30 = 15 s are saved. Row three would need 10.5 s of
  // typing against 45 s of speech, and the negative result becomes 0.
  const std::vector<row> rows = {
      {{"one two three four five six seven eight nine ten"}, 10, 15.0, 40.0, 0.0, 10.0},
      {{"a b c d e f g h i j k l m n o", "p q r s t u v w x y z 1 2 3 4"}, 30, 30.0, 60.0, 15.0, 15.0},
      {{"a b c", "d e", "f g"}, 7, 45.0, 9.333333333333334, 0.0, 7.0 / 3},
      {{"", "   ", "one - two"}, 3, 45.0, 4.0, 0.0, 1.0},  // empty texts are dictations of 0 words
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<HistoryEntry> h;
    // All texts share one timestamp, since the totals depend only on the words and the number of
    // dictations. In the last row "one - two" gives 3 words: a lone dash counts as a word.
    for (const char* t : rows[i].texts) h.push_back(entry("2026-12-14T09:00:00Z", t));
    const json m = compute_insight_metrics(dated(h));
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(m["total_words"], rows[i].words);
    EXPECT_EQ(m["total_sessions"], rows[i].texts.size());
    // The doubles are compared exactly, so reordering the arithmetic behind them can fail a row
    // through its last bit, the 9.33 wpm one first.
    EXPECT_EQ(m["total_duration_seconds"].get<double>(), rows[i].duration);
    EXPECT_EQ(m["avg_wpm"].get<double>(), rows[i].wpm);
    EXPECT_EQ(m["time_saved_seconds"].get<double>(), rows[i].saved);
    EXPECT_EQ(m["avg_words_per_session"].get<double>(), rows[i].per_session);
  }
}

TEST(GryftMetrics, DaysHoursStylesAndLanguages) {
  // Out of date order on purpose; one entry written with a +02:00 offset
  // belongs to the UTC date and hour of its instant.
  const std::vector<HistoryEntry> h = {
      entry("2026-12-15T23:59:59.999999999Z", "w w w w w w w w w w", "professional", "en"),
      entry("2026-12-14T09:10:00Z", "w w w w w w w w w w", std::nullopt, ""),
      entry("2026-12-15T01:30:00+02:00", "w w w w w w w w w w", "", "de"),
      entry("2026-12-15 09:59:59.5+00:00", "w w w w w w w w w w", "formal", "en"),
      entry("2026-12-14t00:00:00z", "", "spoken"),
      entry("yesterday", "w w w w w w w w w w w w w w w w w w w w", "casual", "fr"),
  };
  // The entry timed "yesterday" has no readable time and is gone before the figures are computed.
  // That leaves 5 sessions and 40 words instead of 60, no "fr" and a zero for "casual".
  const json m = compute_insight_metrics(dated(h));
  EXPECT_EQ(m["total_sessions"], 5);
  EXPECT_EQ(m["total_words"], 40);
  // 40 words over 75 s: 32 wpm, so no day saves time against 40 wpm typing.
  EXPECT_EQ(m["daily"], json::parse(R"([
      {"date": "2026-12-14", "sessions": 3, "time_saved_seconds": 0.0, "words": 20},
      {"date": "2026-12-15", "sessions": 2, "time_saved_seconds": 0.0, "words": 20}])"));
  // Hour 23 holds 23:59:59.999999999 and the +02:00 entry, which is 23:30 UTC on the 14th; hour 9
  // holds 09:10 and 09:59:59.5; hour 0 holds the entry written with a small t and z.
  std::vector<unsigned> hourly(24, 0);
  hourly[0] = 1;
  hourly[9] = 2;
  hourly[23] = 2;
  EXPECT_EQ(m["hourly_sessions"], json(hourly));
  // The four known styles are listed even at zero, while "formal" and the empty style appear only
  // because entries carry them. "spoken" is 2: one entry names it and one has no style.
  EXPECT_EQ(m["style_counts"],
            json::parse(R"({"": 1, "casual": 0, "formal": 1, "professional": 1, "spoken": 2, "technical": 0})"));
  // An empty or missing language is left out altogether, so these counts add up to 3 although
  // there are 5 sessions.
  EXPECT_EQ(m["language_counts"], json::parse(R"({"de": 1, "en": 2})"));
  EXPECT_EQ(m["speech_intelligence"]["post_processing"]["processed_entries"], 3);

  // A day's time saved uses the week's pace: two dictations of 30 words in
  // all (60 wpm); a day of 10 words saves 15 - 10 = 5 s.
  const json two = compute_insight_metrics(dated({entry("2026-12-14T09:00:00Z", "a b c d e f g h i j k l m n o p q r s t"),
                                                entry("2026-12-15T09:00:00Z", "a b c d e f g h i j")}));
  // With each day's own 15 s instead of the week's pace, this day would save 0 s and the other 15
  // s. The shared pace gives 5 and 10, where the 20-word day is 30 s of typing less 20 s of
  // speech.
  EXPECT_EQ(two["daily"][1]["time_saved_seconds"].get<double>(), 5.0);
  EXPECT_EQ(two["daily"][0]["time_saved_seconds"].get<double>(), 10.0);
}

TEST(GryftWeeks, SnapshotAndHistoryWindows) {
  const std::vector<HistoryEntry> base = {
      entry("2026-12-13T23:59:59Z", "sunday before"),
      entry("2026-12-14T00:00:00Z", "monday start"),
      entry("2026-12-14T01:30:00+02:00", "sunday by its instant"),
      entry("2026-12-16T12:00:00Z", "exactly now"),
      entry("2026-12-16T12:00:00.000000001Z", "a nanosecond later"),
      entry("2026-12-20T23:59:59Z", "sunday this week"),
      entry("2026-12-21T00:00:00Z", "next monday"),
      entry("2026-10-26T10:00:00Z", "eight weeks back"),
      entry("2026-10-25T10:00:00Z", "nine weeks back"),
      entry("not a time", "nowhere"),
  };
  // A dictation that could not be transcribed yet is no dictation of this week.
  std::vector<HistoryEntry> h = base;
  // Empty text alone does not exclude an entry, because the totals test counts such dictations as
  // sessions of 0 words. The two fields set next make the difference.
  h.push_back(entry("2026-12-15T10:00:00Z", ""));
  h.back().transcription_error = "Could not connect to server";
  h.back().audio_path = "/audio/2026-12-15.wav";
  const auto now = at(k_wednesday_noon);

  // The snapshot runs from Monday 00:00 UTC up to and including now. The entry one nanosecond
  // later is outside it, and "sunday by its instant" is 23:30 UTC on the 13th, so it belongs to
  // the week before.
  const json snap = insights_snapshot(h, now);
  EXPECT_EQ(snap["week_start"], "2026-12-14");
  EXPECT_EQ(snap["metrics"]["total_sessions"], 2);  // monday start, exactly now
  EXPECT_EQ(snap["metrics"]["total_words"], 4);

  const json hist = insights_history(h, now, k_default_history_weeks);
  ASSERT_EQ(hist.size(), 8u);
  // History weeks are whole and do not stop at now, so the current week has 4 sessions here
  // against 2 in the snapshot. The oldest week starts on 2026-10-26, which leaves the entry of the
  // 25th just outside.
  const std::vector<std::pair<const char*, int>> expected = {
      {"2026-10-26", 1}, {"2026-11-02", 0}, {"2026-11-09", 0}, {"2026-11-16", 0},
      {"2026-11-23", 0}, {"2026-11-30", 0}, {"2026-12-07", 2}, {"2026-12-14", 4}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hist[i]["week_start"], expected[i].first) << i;
    EXPECT_EQ(hist[i]["metrics"]["total_sessions"], expected[i].second) << i;
  }
  // A week without dictations stays in the list as the all-zero record, so the position in the
  // list always gives the distance in weeks.
  EXPECT_EQ(hist[1]["metrics"], compute_insight_metrics({}));
  EXPECT_EQ(insights_history(h, now, 0), json::array());
  EXPECT_EQ(insights_history(h, now, 1), json::array({hist[7]}));
  // An absurd request is clamped to ten years instead of running for hours.
  const json many = insights_history({}, now, 0xFFFFFFFFu);
  // The first and last Mondays are 519 weeks apart; counting both ends gives 520 records.
  ASSERT_EQ(many.size(), k_max_history_weeks);
  EXPECT_EQ(many.front()["week_start"], "2017-01-02");
  EXPECT_EQ(many.back()["week_start"], "2026-12-14");
}

TEST(GryftWeeks, CurrentWeekStartsOnTheUtcMonday) {
  struct row {
    const char* now;
    const char* monday;
  };
  // The rows take both edges of a week, an offset that moves Monday 01:00 back to Sunday 23:00
  // UTC, a week that began in the previous year, and the epoch, a Thursday whose Monday lies at a
  // negative time.
  for (const auto& r : std::vector<row>{{"2026-12-14T00:00:00Z", "2026-12-14"},
                                        {"2026-12-20T23:59:59.999Z", "2026-12-14"},
                                        {"2026-12-21T00:00:00Z", "2026-12-21"},
                                        {"2026-12-21T01:00:00+02:00", "2026-12-14"},
                                        {"2027-01-01T08:00:00Z", "2026-12-28"},
                                        {"1970-01-01T00:00:00Z", "1969-12-29"}}) {
    EXPECT_EQ(insights_snapshot({}, at(r.now))["week_start"], r.monday) << r.now;
  }
}

// ---- Commands ----------------------------------------------------------------

class GryftCommands : public ::testing::Test {
 protected:
  qbk::test::scoped_data_home home_;
  qbk::test::scoped_env backend_{"QUILLBROOK_SECRET_BACKEND", "file"};
};

TEST_F(GryftCommands, AnswerFromTheSavedHistory) {
  const auto now = system_clock::now();
  qbk::config::Config c;
  // A week ends at most seven days from now, so an entry eight days ahead can never be in the
  // current one. Without that distance the last history week could hold more than the snapshot it
  // is compared with.
  c.history = {entry(qbk::config::format_rfc3339_utc(now - std::chrono::seconds(1)), "one two three", "casual", "en"),
               entry(qbk::config::format_rfc3339_utc(now + std::chrono::hours(24 * 8)), "too late"),
               entry("garbage", "never counted")};
  // The commands take no history as an argument; the saved settings are the only way the entries
  // reach them.
  ASSERT_TRUE(qbk::config::write_config(c).has_value());

  auto snap = qbk::test::call("main", "compute_gryft_snapshot");
  ASSERT_TRUE(snap.ok) << snap.error;
  EXPECT_EQ(snap.value["metrics"]["total_words"], 3);
  EXPECT_EQ(snap.value["metrics"]["style_counts"]["casual"], 1);
  EXPECT_EQ(snap.value["metrics"]["language_counts"], json({{"en", 1}}));

  // A missing "weeks" and an explicit null both mean the default of 8 weeks.
  for (const json& args : {json::object(), json{{"weeks", nullptr}}}) {
    auto hist = qbk::test::call("main", "get_gryft_history", args);
    ASSERT_TRUE(hist.ok) << hist.error;
    ASSERT_EQ(hist.value.size(), 8u) << args;
    EXPECT_EQ(hist.value.back(), snap.value) << args;
  }
  auto two = qbk::test::call("main", "get_gryft_history", {{"weeks", 2}});
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(two.value.size(), 2u);

  // Other windows get the empty answer, not a failure.
  auto refused_snap = qbk::test::call("copilot", "compute_gryft_snapshot");
  ASSERT_TRUE(refused_snap.ok) << refused_snap.error;
  EXPECT_EQ(refused_snap.value, json::object());
  auto refused_hist = qbk::test::call("overlay", "get_gryft_history", {{"weeks", 3}});
  ASSERT_TRUE(refused_hist.ok) << refused_hist.error;
  EXPECT_EQ(refused_hist.value, json::array());

  // The last value is 2 to the power 32, one more than 32 bits hold. It has to be refused, since
  // wrapping it would turn the request into 0 weeks.
  for (const json& bad : {json(-1), json(1.5), json("8"), json(4294967296ull)}) {
    auto r = qbk::test::call("main", "get_gryft_history", {{"weeks", bad}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.error.find("invalid args `weeks` for command `get_gryft_history`"), std::string::npos) << r.error;
  }
}
