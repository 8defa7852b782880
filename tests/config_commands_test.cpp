// The dictation history and the preference and session commands, driven
// through the real dispatcher on a temporary program folder.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/commands.hpp"
#include "config/config.hpp"
#include "config/history.hpp"
#include "common/log_file.hpp"
#include "config/secrets.hpp"
#include "copilot_windows/copilot_windows.hpp"
#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"

using namespace qbk::config;
using nlohmann::json;
using std::chrono::system_clock;
namespace fs = std::filesystem;

namespace {

// Builds a clock reading from whole seconds plus nanoseconds. The cast goes down to the clock's
// own tick, so the rows that differ by one nanosecond only mean something where system_clock
// counts nanoseconds, as it does with libstdc++.
system_clock::time_point at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos)));
}

constexpr std::int64_t k_2026_12_14_14_05 = 1797257100;  // 2026-12-14T14:05:00Z

// Sets only the time and the text. The time is taken as a raw string, so the pruning test can also
// store stamps that are no dates at all.
HistoryEntry entry(std::string time, std::string text) {
  HistoryEntry e;
  e.time = std::move(time);
  e.text = std::move(text);
  return e;
}

}  // namespace

// ---- History: time forms and pruning -------------------------------------

TEST(History, Rfc3339Forms) {
  struct row {
    std::int64_t nanos;
    const char* text;
  };
  // The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses
  // nothing. So 123456000 ns gives .123456, but 123456700 ns does not fit six digits and gets all
  // nine.
  for (const auto& r : std::vector<row>{{0, "2026-12-14T14:05:00+00:00"},
                                        {123'000'000, "2026-12-14T14:05:00.123+00:00"},
                                        {123'456'000, "2026-12-14T14:05:00.123456+00:00"},
                                        {123'456'700, "2026-12-14T14:05:00.123456700+00:00"},
                                        {1, "2026-12-14T14:05:00.000000001+00:00"}}) {
    EXPECT_EQ(format_rfc3339_utc(at(k_2026_12_14_14_05, r.nanos)), r.text);
    // Each text is parsed again, so format and parse must be exact inverses down to the
    // nanosecond. Pruning compares stored stamps at that precision.
    auto back = parse_rfc3339(r.text);
    ASSERT_TRUE(back.has_value()) << r.text;
    EXPECT_EQ(back->seconds, k_2026_12_14_14_05);
    EXPECT_EQ(back->nanos, r.nanos);
  }
  // Offsets are applied, not just accepted: 10:00 at +02:00 is the same second as 08:00Z. The next
  // line adds that lower-case t and z are accepted and that -00:00 counts as UTC.
  EXPECT_EQ(parse_rfc3339("2026-12-14T10:00:00+02:00")->seconds, parse_rfc3339("2026-12-14T08:00:00Z")->seconds);
  EXPECT_EQ(parse_rfc3339("2026-12-14t08:00:00z")->seconds, parse_rfc3339("2026-12-14T08:00:00-00:00")->seconds);
  // The last second of year 9999, the largest value a four-digit year can express.
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59+00:00")->seconds, 253402300799);
  // Rejected forms include a day the month does not have, hour 24, no offset at all, a fraction
  // point without digits and a trailing blank. The parser answers with an empty optional for them,
  // and pruning relies on that to recognise an entry without a usable date.
  for (const char* bad : {"", "yesterday", "2026-02-30T00:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T08:00:00",
                          "2026-12-14T08:00:00.Z", "2026-12-14 08:00:00+0200", "2026-12-14T08:00:00Z "}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(History, DisplayTimeUsesEnglishNamesInLocalTime) {
  // The expected texts depend on the zone, and the C library keeps its own copy of it, so tzset
  // has to follow every change of TZ, here and again at the end of the test.
  qbk::test::scoped_env tz("TZ", "Europe/Berlin");
  ::tzset();
  // Berlin is one hour ahead of UTC in December, so 14:05Z shows as 3:05 PM. The two cases below
  // cover both ends of the twelve-hour clock, where hour 0 and hour 12 are each written as 12.
  EXPECT_EQ(format_display_time(at(k_2026_12_14_14_05)), "3:05 PM, Dec 14");
  EXPECT_EQ(format_display_time(at(1767222000)), "12:00 AM, Jan 1");   // 2025-12-31T23:00Z
  EXPECT_EQ(format_display_time(at(1781517600)), "12:00 PM, Jun 15");  // 2026-06-15T10:00Z, summer time
  ::unsetenv("TZ");
  ::tzset();
}

TEST(History, EntryFromArguments) {
  // Arguments that say nothing special: the style "spoken", a false flag, an empty application and
  // an empty audio path. They must leave their fields unset, so that the stored entry stays small.
  history_input in{"  text ", "", "spoken", false, "", "", std::nullopt};
  HistoryEntry e = make_history_entry(in, at(k_2026_12_14_14_05));
  EXPECT_EQ(e.time, "2026-12-14T14:05:00+00:00");
  EXPECT_EQ(e.text, "  text ");
  // Language is the exception among the empty values: an empty string is stored as an empty
  // string, and only an absent one leaves the field unset, as the second entry shows.
  EXPECT_EQ(e.language, std::optional<std::string>(""));
  EXPECT_FALSE(e.style || e.translated || e.app || e.audio_path);
  // The style is compared exactly. "Spoken " with a capital and a trailing blank is not the
  // default "spoken", so it is kept as it was given, without trimming or folding.
  e = make_history_entry({"t", std::nullopt, "Spoken ", true, "Editor", "/a.wav", std::nullopt}, at(0));
  EXPECT_FALSE(e.language);
  EXPECT_EQ(e.style, std::optional<std::string>("Spoken "));
  EXPECT_EQ(e.translated, std::optional<bool>(true));
  EXPECT_EQ(e.app, std::optional<std::string>("Editor"));
  EXPECT_EQ(e.audio_path, std::optional<std::string>("/a.wav"));
}

TEST(History, PruneByAge) {
  // The 500 ns on the current time put the cutoff between whole seconds, which leaves room to test
  // entries just below it and exactly on it.
  const auto now = at(k_2026_12_14_14_05, 500);
  // Stamps a moment relative to now. A negative argument gives a time in the future, and the
  // default of 500 ns lines the stamp up with the fraction of now.
  auto stamp = [&](std::int64_t seconds_ago, std::int64_t nanos = 500) {
    return format_rfc3339_utc(at(k_2026_12_14_14_05 - seconds_ago, nanos));
  };
  Config c;
  c.history_days = 7;
  const std::int64_t week = 7 * 86400;
  // The cutoff is 2026-12-07T14:05:00.000000500Z. An entry equal to it stays and one at 499 ns
  // goes. The entry with an offset is 14:05:00Z with no fraction, 500 ns too early, so it goes as
  // well; comparing the strings instead of the instants would wrongly keep it.
  c.history = {entry(stamp(week + 1), "old by a second"),
               entry("a word", "no date"),
               entry(stamp(week), "at the cutoff"),
               entry(stamp(week, 499), "a nanosecond before"),
               entry("", "empty time"),
               entry(stamp(6 * 86400), "six days"),
               entry("2026-12-07T16:05:00+02:00", "with an offset, just before the cutoff")};
  prune_history(c, now);
  std::vector<std::string> kept;
  for (const auto& e : c.history) kept.push_back(e.text);
  // Entries whose time cannot be parsed are kept: pruning drops only what it can prove to be old.
  // The survivors stay in their stored order.
  EXPECT_EQ(kept, (std::vector<std::string>{"no date", "at the cutoff", "empty time", "six days"}));

  c.history = {entry(stamp(0), "now"), entry(stamp(-5), "future"), entry(stamp(1), "a second ago")};
  // With zero days the cutoff is now itself. The entry stamped now is equal to it and stays, the
  // future one stays, and the one from a second ago goes.
  c.history_days = 0;
  prune_history(c, now);
  ASSERT_EQ(c.history.size(), 2u);
  EXPECT_EQ(c.history[1].text, "future");

  c.history = {entry("0001-01-01T00:00:00Z", "ancient")};
  // The largest 32-bit day count is about 3.7e14 seconds, far more than a 64-bit count of
  // nanoseconds can hold. The cutoff must not wrap round into the future and empty the history, so
  // even an entry from year 1 survives.
  c.history_days = 4294967295u;
  prune_history(c, now);
  EXPECT_EQ(c.history.size(), 1u);
}

// ---- Commands --------------------------------------------------------------

namespace {

// Each test gets its own program folder, and the secrets are kept in a file there. The state that
// outlives a test inside the process is cleared both before and after it, so the tests do not
// depend on their order.
class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Clears what the process remembers apart from the disk: the settings handed out to windows, the
  // flag for unreadable secrets, the cached key and the state of the log. A key left from an
  // earlier test would not belong to the new folder.
  void reset() {
    forget_handed_out_config_for_testing();
    set_secrets_unreadable(false);
    forget_secret_key_for_testing();
    qbk::common::reset_log_file_for_testing();
  }

  // Goes through the dispatcher as a page would. The window name matters because what load_config
  // answered is remembered per window, and save_config judges a later save against it.
  qbk::bridge::command_reply call(std::string_view name, const json& args = json::object(),
                               std::string_view window = "main") {
    return qbk::test::call(window, name, args);
  }
  // For calls that must succeed. A failure is recorded but does not stop the test, so the returned
  // value may then be useless; steps that later ones depend on use ASSERT instead.
  json ok(std::string_view name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  // The counterpart for calls that must be refused: it returns the error text, so that tests can
  // compare the exact words the user would see.
  std::string failure(std::string_view name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    return r.error;
  }
  fs::path folder() const { return home_.program_dir(); }
  std::string log() const { return qbk::test::read_file(folder() / "debug.log"); }

  // The members are built before SetUp and destroyed after TearDown, so both resets run while the
  // temporary folder and the backend setting are still in place.
  qbk::test::scoped_data_home home_;
  // Keeps the key in a file under the program folder instead of the desktop's keyring. Tests can
  // then lose the key simply by deleting keys/settings.key.
  qbk::test::scoped_env backend_{"QUILLBROOK_SECRET_BACKEND", "file"};
};

const char* k_refusal = "Your saved sign-in could not be read, so nothing can be saved yet. Sign in again.";

}  // namespace

TEST_F(ConfigCommands, HistoryAppendAndList) {
  EXPECT_EQ(ok("get_history"), json::array());
  EXPECT_TRUE(fs::exists(folder() / "config.json")) << "an empty listing still saves";
  for (const char* t : {"A", "B", "C"}) {
    EXPECT_EQ(ok("append_history", {{"text", t}, {"style", "spoken"}, {"translated", false}, {"app", ""},
                                    {"language", ""}, {"audioPath", nullptr}}),
              nullptr);
  }
  json listed = ok("get_history");
  ASSERT_EQ(listed.size(), 3u);
  // The listing is newest first, while the file keeps the entries in the order they were appended;
  // the check on read_config below pins the stored order.
  EXPECT_EQ(listed[0]["text"], "C");
  EXPECT_EQ(listed[2]["text"], "A");
  // Style, flag, application and audio path carried nothing special, so they are left out of the
  // answer rather than sent as null.
  EXPECT_EQ(listed[0].size(), 4u) << listed[0].dump();  // time, display_time, text, language ""
  EXPECT_EQ(listed[0]["language"], "");
  EXPECT_EQ(read_config().history.front().text, "A");
  EXPECT_TRUE(listed[0]["time"].get<std::string>().ends_with("+00:00"));
}

TEST_F(ConfigCommands, LoadAndSaveConfig) {
  Config stored;
  stored.saved_access_token = "SECRET-ACCESS-XYZ";
  stored.google_calendar_access_token = "CAL-ACCESS";
  stored.google_calendar_refresh_token = "CAL-REFRESH";
  stored.google_calendar_expires_at = 1900000000;
  ASSERT_TRUE(write_config(stored).has_value());

  json loaded = ok("load_config");
  EXPECT_EQ(loaded["saved_access_token"], "SECRET-ACCESS-XYZ");
  // Pages get the sign-in token but never the calendar tokens: those come back as empty strings
  // although both are stored.
  EXPECT_EQ(loaded["google_calendar_access_token"], "");
  EXPECT_EQ(loaded["google_calendar_refresh_token"], "");
  // The count pins the shape of the whole record, so a key added to or dropped from the answer
  // shows up here.
  EXPECT_EQ(loaded.size(), 29u);

  // The page sends back what it loaded, changed; calendar fields it sends are ignored.
  loaded["history_days"] = 0;
  loaded["hotkey"] = "F9";
  loaded["google_calendar_refresh_token"] = "FORGED";
  loaded["google_calendar_expires_at"] = 1;
  loaded["remember_me"] = true;
  EXPECT_EQ(ok("save_config", {{"config", loaded}}), nullptr);
  Config now = read_config();
  EXPECT_EQ(now.hotkey, "F9");
  // A page's zero is raised to one day on saving. Stored as zero, it would make pruning drop
  // everything older than the present moment.
  EXPECT_EQ(now.history_days, 1u);
  // The page sent an empty access token, a forged refresh token and an expiry of 1. None of them
  // reaches the disk, because the calendar fields are carried over from the stored settings.
  EXPECT_EQ(now.google_calendar_refresh_token, "CAL-REFRESH");
  EXPECT_EQ(now.google_calendar_access_token, "CAL-ACCESS");
  EXPECT_EQ(now.google_calendar_expires_at, 1900000000);
  // An unknown key does not make the save fail; it is dropped and does not come back on the next
  // load.
  EXPECT_EQ(ok("load_config").count("remember_me"), 0u);

  loaded.erase("hotkey");
  // A record without one of its fields is refused whole. Filling in a default instead would
  // silently overwrite the user's stored hotkey.
  EXPECT_EQ(failure("save_config", {{"config", loaded}}),
            "invalid args `config` for command `save_config`: missing field `hotkey`");
  EXPECT_EQ(read_config().hotkey, "F9");
  EXPECT_EQ(log().find("SECRET-ACCESS-XYZ"), std::string::npos);
  EXPECT_EQ(log().find("CAL-REFRESH"), std::string::npos);
}

// A page's preference save sends back the whole record it loaded. Whatever
// append_history and save_session acknowledged in between must survive it;
// a change the page itself made to those fields still counts.
TEST_F(ConfigCommands, APreferenceSaveNeverDropsAcknowledgedWrites) {
  const json append_args = {{"text", "t"},       {"language", nullptr}, {"style", nullptr},
                            {"translated", nullptr}, {"app", nullptr},  {"audioPath", nullptr}};
  // Copies the arguments for each call, so the threads below share only constant data. It returns
  // the reply instead of checking it, because the burst counts the acknowledged appends itself.
  auto append = [&](const std::string& text) {
    json a = append_args;
    a["text"] = text;
    return call("append_history", a);
  };
  ASSERT_TRUE(append("before").ok);
  EXPECT_EQ(ok("save_session", {{"accessToken", "A1"}, {"refreshToken", "R1"}, {"email", "ana@example.org"}}),
            nullptr);

  // One interleaving, step by step.
  json page = ok("load_config");
  ASSERT_TRUE(append("between").ok);
  EXPECT_EQ(ok("save_session", {{"accessToken", "A2"}, {"refreshToken", "R2"}, {"email", ""}}), nullptr);
  page["hotkey"] = "F9";
  // The record still carries A1 and the one-entry history, but those are exactly what the load
  // answered, so they do not count as changes. Only the hotkey is taken from the page.
  EXPECT_EQ(ok("save_config", {{"config", page}}), nullptr);
  Config now = read_config();
  EXPECT_EQ(now.hotkey, "F9");
  ASSERT_EQ(now.history.size(), 2u);
  EXPECT_EQ(now.history[1].text, "between");
  EXPECT_EQ(now.saved_access_token, "A2");
  EXPECT_EQ(now.saved_refresh_token, "R2");

  // A burst: appends on several threads while pages load and save preferences.
  constexpr int k_appenders = 4, k_each = 50, k_saves = 40;
  std::vector<std::future<int>> appenders;
  for (int t = 0; t < k_appenders; ++t) {
    // The thread number is captured by value because the loop goes on changing its variable while
    // the threads run; everything else outlives them and is shared by reference.
    appenders.push_back(std::async(std::launch::async, [&, t] {
      int acknowledged = 0;
      for (int i = 0; i < k_each; ++i) acknowledged += append(fmt::format("{}:{}", t, i)).ok ? 1 : 0;
      return acknowledged;
    }));
  }
  auto saver = std::async(std::launch::async, [&] {
    for (int i = 0; i < k_saves; ++i) {
      // Between this load and the save below, appends from the other threads are likely to land.
      // Writing the loaded history back as it is would lose them.
      json cfg = call("load_config").value;
      cfg["stealth_mode"] = i % 2 == 0;
      EXPECT_TRUE(call("save_config", {{"config", cfg}}).ok);
    }
  });
  int acknowledged = 0;
  for (auto& a : appenders) acknowledged += a.get();
  saver.get();
  EXPECT_EQ(acknowledged, k_appenders * k_each);
  // The two entries from the first part plus 4 times 50 from the threads make 202. A single
  // acknowledged append lost to a concurrent save would show here.
  EXPECT_EQ(read_config().history.size(), static_cast<std::size_t>(2 + acknowledged));
  EXPECT_EQ(read_config().saved_access_token, "A2");

  // Values the page was never given are the page's own change and are kept.
  page = ok("load_config");
  // Now the page changes the fields on purpose. Its last load answered the full history and the
  // current tokens, so the empty values are its own decision and are stored.
  page["history"] = json::array();
  page["saved_access_token"] = "";
  page["saved_refresh_token"] = "";
  EXPECT_EQ(ok("save_config", {{"config", page}}), nullptr);
  EXPECT_TRUE(read_config().history.empty());
  EXPECT_EQ(ok("has_saved_session"), false);
}

// The preferences with commands of their own: a page's save of another key,
// built from a load made before a setter ran, keeps what the setter stored.
// A page that signs out through the settings record (it loads, empties both
// tokens and saves) signs out, also when an earlier load, before the sign-in,
// handed out the empty session. A save built from a load older than the
// sign-in still keeps the session.
TEST_F(ConfigCommands, EmptyTokensSentOnPurposeClearTheSession) {
  auto sign_in = [&](const char* access) {
    EXPECT_EQ(ok("save_session", {{"accessToken", access}, {"refreshToken", "R"}, {"email", "ana@example.org"}}),
              nullptr);
  };
  auto save = [&](const json& cfg, std::string_view window = "main") {
    return call("save_config", {{"config", cfg}}, window);
  };

  // Before the sign-in the page was handed the empty session.
  json before_sign_in = ok("load_config");
  ASSERT_EQ(before_sign_in["saved_access_token"], "");
  sign_in("A1");

  // A save built from that older load keeps the session.
  before_sign_in["hotkey"] = "F9";
  // This window was last handed an empty session, so the empty tokens in the record are no
  // sign-out, only an old copy. The hotkey from the same record is still taken.
  ASSERT_TRUE(save(before_sign_in).ok);
  EXPECT_EQ(read_config().hotkey, "F9");
  EXPECT_EQ(read_config().saved_access_token, "A1");
  EXPECT_EQ(ok("has_saved_session"), true);

  // Another window was shown the session; `main` was not: still an older copy.
  ASSERT_EQ(call("load_config", {}, "copilot").value["saved_access_token"], "A1");
  ASSERT_TRUE(save(before_sign_in).ok);
  EXPECT_EQ(read_config().saved_access_token, "A1");

  // The page loads the session, empties it and saves: signed out.
  json page = ok("load_config");
  page["saved_access_token"] = "";
  page["saved_refresh_token"] = "";
  ASSERT_TRUE(save(page).ok);
  EXPECT_EQ(read_config().saved_access_token, "");
  EXPECT_EQ(read_config().saved_refresh_token, "");
  EXPECT_EQ(ok("has_saved_session"), false);

  // Signed in again: the same page's copy of the signed-out record, and a copy
  // of the first session, are both older than the new session.
  sign_in("A2");
  // The same record that signed out a moment ago now has no effect: `main` has not been shown A2,
  // so its empty tokens say nothing about that session.
  ASSERT_TRUE(save(page).ok);
  EXPECT_EQ(read_config().saved_access_token, "A2");
  json with_old_token = page;
  // An old token that is not empty must not return either. Storing A1 over A2 would bring back the
  // session that was signed out.
  with_old_token["saved_access_token"] = "A1";
  with_old_token["saved_refresh_token"] = "R";
  ASSERT_TRUE(save(with_old_token).ok);
  EXPECT_EQ(read_config().saved_access_token, "A2");
  page = ok("load_config");
  page["saved_access_token"] = "";
  page["saved_refresh_token"] = "";
  ASSERT_TRUE(save(page).ok);
  EXPECT_EQ(ok("has_saved_session"), false);
}

// While config.json is there but cannot be read, every settings command
// fails with one clear text and nothing is written: no defaults saved over
// it, no file moved, no listing that says the history is gone.
TEST_F(ConfigCommands, CommandsFailClearlyWhileTheFileCannotBeRead) {
  const json append_args = {{"text", "t"},           {"language", nullptr}, {"style", nullptr},
                            {"translated", nullptr}, {"app", nullptr},      {"audioPath", nullptr}};
  Config stored;
  stored.hotkey = "F7";
  ASSERT_TRUE(write_config(stored).has_value());
  // Taken while the file is still readable, so that save_config below gets a complete record and
  // can fail only because of the unreadable file, not because of its arguments.
  json loaded = ok("load_config");
  // A folder in its place stands in for a read that fails (root reads any file).
  fs::remove(folder() / "config.json");
  fs::create_directories(folder() / "config.json" / "inside");

  const std::string text = "Your settings could not be read (not a regular file), so nothing was changed. Please try again.";
  struct row {
    const char* name;
    json args;
  };
  // Readers and writers must answer alike. A getter that fell back to defaults would show settings
  // the user never chose, and a setter that did so would save them over the real ones.
  for (const auto& r : std::vector<row>{{"load_config", json::object()},
                                        {"save_config", {{"config", loaded}}},
                                        {"get_history", json::object()},
                                        {"append_history", append_args},
                                        {"save_session", {{"accessToken", "A"}, {"refreshToken", "R"}, {"email", ""}}},
                                        {"has_saved_session", json::object()},
                                        {"get_stealth_mode", json::object()},
                                        {"set_stealth_mode", {{"enabled", true}}},
                                        {"get_interview_answer_mode", json::object()},
                                        {"set_interview_engine", {{"engine", "current"}}},
                                        {"get_interview_profile", json::object()},
                                        {"save_interview_profile", {{"aboutMe", "a"}, {"resume", "r"}}}}) {
    EXPECT_EQ(failure(r.name, r.args), text) << r.name;
  }
  EXPECT_EQ(failure("load_startup_preferences"), "Could not read your saved preferences. Please try again.");
  EXPECT_TRUE(fs::is_directory(folder() / "config.json" / "inside"));
  // A file that cannot be read is not the same as a damaged one, so no copy is set aside as
  // corrupt, and no half-made temporary file may remain.
  for (const auto& e : fs::directory_iterator(folder())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("config.corrupt-")) << e.path();
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  const std::string logged = log();
  const auto first = logged.find("[config] read failed");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(logged.find("[config] read failed", first + 1), std::string::npos) << "noted once, not per command";

  // Readable again: the commands carry on with what was there.
  fs::remove_all(folder() / "config.json");
  ASSERT_TRUE(write_config(stored).has_value());
  EXPECT_EQ(ok("load_config")["hotkey"], "F7");
}

// Every append rewrites config.json whole, and a load reads at most 64 MiB:
// one entry's size is bounded, so appends can never make the settings
// unreadable (22 appends of 3 MiB once made a 69 MB file that no later read,
// after a restart too, could load).
TEST_F(ConfigCommands, AHistoryEntryIsBoundedAndTheSettingsStayReadable) {
  const std::string too_long = "This dictation is too long to keep in the history (over 64 KiB).";
  const auto args = [](std::string text, std::string app) {
    return json{{"text", std::move(text)}, {"language", "en"}, {"style", nullptr},
                {"translated", nullptr},   {"app", std::move(app)}, {"audioPath", nullptr}};
  };
  struct row {
    const char* name;
    json args;
    bool kept;
  };
  // 61440 bytes of words fit and 65536 do not. The third row has only five bytes of words and a
  // huge application name, which shows that the bound covers more than the dictated text.
  const std::vector<row> rows = {
      {"a long dictation", args(std::string(60 * 1024, 'w'), "gedit"), true},
      {"words over the bound", args(std::string(64 * 1024, 'w'), "gedit"), false},
      {"an application name over the bound", args("hello", std::string(64 * 1024, 'a')), false},
      {"three mebibytes of words", args(std::string(3 * 1024 * 1024, 'w'), "gedit"), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto before = read_config().history;
    if (r.kept) {
      EXPECT_EQ(ok("append_history", r.args), nullptr);
      EXPECT_EQ(read_config().history.size(), before.size() + 1);
    } else {
      EXPECT_EQ(failure("append_history", r.args), too_long);
      // The whole history is compared, not only its length: a refused append must leave the
      // earlier entries exactly as they were.
      EXPECT_EQ(read_config().history, before);
    }
  }
  const auto big = args(std::string(3 * 1024 * 1024, 'w'), "gedit");
  // Had they been stored, 22 entries of 3 MiB would make 66 MiB, more than the 64 MiB a load
  // accepts. As all are refused, the file holds just the one entry of 60 KiB and stays far below 1
  // MiB.
  for (int i = 0; i < 22; ++i) EXPECT_EQ(failure("append_history", big), too_long) << "append " << i;
  EXPECT_LT(fs::file_size(folder() / "config.json"), 1024u * 1024);
  EXPECT_EQ(ok("get_history").size(), 1u);
  EXPECT_TRUE(try_read_config().has_value());
}

TEST_F(ConfigCommands, APreferenceSaveKeepsWhatTheSettersStored) {
  // Loaded before the setters run, so the record carries the older value of every setting they
  // change. Saving it must not put those values back.
  json page = ok("load_config");
  EXPECT_EQ(ok("set_interview_answer_mode", {{"mode", "technical"}}), nullptr);
  EXPECT_EQ(ok("set_interview_engine", {{"engine", "current"}}), nullptr);
  EXPECT_EQ(ok("set_interview_answer_language", {{"language", "es"}}), nullptr);
  EXPECT_EQ(ok("set_stealth_mode", {{"enabled", true}}), nullptr);
  EXPECT_EQ(ok("save_interview_profile", {{"aboutMe", "I build payment systems."}, {"resume", "Acme"}}), nullptr);
  page["last_job_description"] = "Staff engineer";
  EXPECT_EQ(ok("save_config", {{"config", page}}), nullptr);
  Config now = read_config();
  EXPECT_EQ(now.last_job_description, "Staff engineer");
  EXPECT_EQ(now.interview_answer_mode, "technical");
  EXPECT_EQ(now.interview_engine, "current");
  EXPECT_EQ(now.interview_answer_language, "es");
  EXPECT_TRUE(now.stealth_mode);
  EXPECT_EQ(now.interview_profile.about_me, "I build payment systems.");
  EXPECT_EQ(now.interview_profile.resume, "Acme");

  // A value no load answered is the page's own change and is stored as sent.
  page = ok("load_config");
  // save_config stores this text as sent, capitals included. Bringing the value into its normal
  // form is left to the setter and the getter of the mode.
  page["interview_answer_mode"] = "PROJECT";
  page["interview_profile"] = {{"about_me", "new"}, {"resume", "Acme"}};
  EXPECT_EQ(ok("save_config", {{"config", page}}), nullptr);
  now = read_config();
  EXPECT_EQ(now.interview_answer_mode, "PROJECT");
  EXPECT_EQ(now.interview_profile.about_me, "new");
  // The page sent this field back just as it was loaded, so it counts as unchanged even in a save
  // that does change its neighbours.
  EXPECT_EQ(now.interview_engine, "current");
}

TEST_F(ConfigCommands, SessionAndUnreadableSecrets) {
  ASSERT_TRUE(write_config(Config{}).has_value());
  EXPECT_EQ(ok("has_saved_session"), false);
  EXPECT_EQ(ok("save_session", {{"accessToken", "TOKEN-A1"}, {"refreshToken", "R1"}, {"email", "ana@example.org"}}),
            nullptr);
  EXPECT_EQ(ok("has_saved_session"), true);
  EXPECT_EQ(ok("save_session", {{"accessToken", "TOKEN-A2"}, {"refreshToken", "R2"}, {"email", ""}}), nullptr);
  // An empty email in save_session means that none is given, not that it should be cleared, so the
  // address from the first sign-in stays while the tokens are replaced.
  EXPECT_EQ(read_config().last_email, "ana@example.org");
  EXPECT_EQ(read_config().saved_access_token, "TOKEN-A2");

  // The key is lost: every command that saves is refused until sign-in.
  forget_secret_key_for_testing();
  fs::remove(folder() / "keys" / "settings.key");
  EXPECT_EQ(failure("load_config"), "Your saved sign-in could not be read. Sign in again to continue.");
  // This question still gets an answer: a sign-in that cannot be read counts as no session, which
  // lets the page offer the sign-in that ends this state.
  EXPECT_EQ(ok("has_saved_session"), false);
  // Saving an unrelated setting rewrites the whole file. With the tokens unreadable, that would
  // replace them by nothing, so even these saves are refused.
  EXPECT_EQ(failure("set_stealth_mode", {{"enabled", true}}), k_refusal);
  EXPECT_EQ(failure("set_interview_engine", {{"engine", "current"}}), k_refusal);
  EXPECT_EQ(failure("append_history", {{"text", "x"}, {"language", nullptr}, {"style", nullptr},
                                       {"translated", nullptr}, {"app", nullptr}, {"audioPath", nullptr}}),
            k_refusal);
  // save_session is the one save let through, since it brings new tokens and needs none of the old
  // ones. It clears the unreadable state, and the commands after it work again.
  EXPECT_EQ(ok("save_session", {{"accessToken", "TOKEN-B"}, {"refreshToken", "R"}, {"email", ""}}), nullptr);
  EXPECT_FALSE(secrets_unreadable());
  EXPECT_EQ(ok("load_config")["saved_access_token"], "TOKEN-B");
  EXPECT_EQ(ok("set_stealth_mode", {{"enabled", true}}), nullptr);
  // The common start of all three access tokens, so one search shows that none was logged, neither
  // on the good path nor on the refused one.
  EXPECT_EQ(log().find("TOKEN-"), std::string::npos);
}

TEST_F(ConfigCommands, NormalisedInterviewSettings) {
  struct row {
    const char* setter;
    const char* key;
    const char* getter;
    const char* given;
    const char* stored;
  };
  // Values are trimmed, including the wide and the non-breaking space, and lower-cased. What is
  // still unknown then becomes the default: "currents" gives hybrid, an empty mode gives manager
  // and "fr" gives en.
  for (const auto& r : std::vector<row>{
           {"set_interview_engine", "engine", "get_interview_engine", " Current\u3000", "current"},
           {"set_interview_engine", "engine", "get_interview_engine", "currents", "hybrid"},
           {"set_interview_answer_mode", "mode", "get_interview_answer_mode", "RECRUITER", "recruiter"},
           {"set_interview_answer_mode", "mode", "get_interview_answer_mode", "", "manager"},
           {"set_interview_answer_mode", "mode", "get_interview_answer_mode", "\u00a0technical\n", "technical"},
           {"set_interview_answer_language", "language", "get_interview_answer_language", "ES", "es"},
           {"set_interview_answer_language", "language", "get_interview_answer_language", "fr", "en"},
       }) {
    EXPECT_EQ(ok(r.setter, {{r.key, r.given}}), nullptr) << r.given;
    EXPECT_EQ(ok(r.getter), r.stored) << r.given;
  }
  EXPECT_EQ(read_config().interview_answer_language, "en");

  // A hand-edited value reads normalised and stays as it is on disk.
  ASSERT_TRUE(update_config([](Config& c) { c.interview_answer_mode = "PROJECT"; }).has_value());
  EXPECT_EQ(ok("get_interview_answer_mode"), "project");
  EXPECT_EQ(read_config().interview_answer_mode, "PROJECT");

  // Profile texts are free writing, so outer blanks and line ends are kept, unlike those of the
  // settings above.
  EXPECT_EQ(ok("save_interview_profile", {{"aboutMe", " me "}, {"resume", "cv\n"}}), nullptr);
  EXPECT_EQ(ok("get_interview_profile"), json({{"about_me", " me "}, {"resume", "cv\n"}}));
}

TEST_F(ConfigCommands, StealthModeAppliesOnlyAfterASave) {
  std::vector<bool> applied;
  // A dispatcher of its own, whose callback records each value instead of changing real windows.
  // The commands still read and save the settings in the temporary folder.
  const qbk::bridge::command_dispatcher stealth(
      qbk::copilot_windows::stealth_commands([&](bool on) { applied.push_back(on); }));
  auto through = [&](std::string_view name, const json& args = json::object()) {
    return qbk::test::call(stealth, "main", name, args);
  };
  auto set = through("set_stealth_mode", {{"enabled", true}});
  EXPECT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, nullptr);
  EXPECT_EQ(through("get_stealth_mode").value, true);
  // A stored token is needed here: it gives the settings something that can be read only with the
  // key, so losing the key makes the next save fail.
  ASSERT_TRUE(update_config([](Config& c) { c.saved_access_token = "T"; }).has_value());
  forget_secret_key_for_testing();
  fs::remove(folder() / "keys" / "settings.key");
  auto refused = through("set_stealth_mode", {{"enabled", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, k_refusal);
  // Only the first value was applied. Had the refused one been applied too, the windows would show
  // a state that the settings do not hold.
  EXPECT_EQ(applied, std::vector<bool>{true});
}

TEST_F(ConfigCommands, StartupPreferences) {
  EXPECT_EQ(ok("load_startup_preferences"),
            json({{"onboarding_complete", false}, {"onboarding_skipped", false}, {"translate_to_en", false},
                  {"processing_enabled", false}, {"custom_vocabulary", json::array()},
                  {"voice_commands_enabled", false}, {"keep_audio", false}}));
  fs::create_directories(folder());
  // The token is a mere reference with nothing behind it. The startup preferences do not need the
  // secret, so they are answered all the same.
  qbk::test::write_file(folder() / "config.json", R"({"onboarding_skipped":true,"saved_access_token":"keychain:x"})");
  EXPECT_EQ(ok("load_startup_preferences")["onboarding_skipped"], true);
  qbk::test::write_file(folder() / "config.json", "not json");
  EXPECT_EQ(failure("load_startup_preferences"), "Could not read your saved preferences. Your setup has not been reset.");
  // The damaged file is left byte for byte as it was: this command only reports, and does not
  // replace the file or move it aside.
  EXPECT_EQ(qbk::test::read_file(folder() / "config.json"), "not json");
  // Well-formed apart from one byte that is not valid UTF-8. It gets the message to try again, not
  // the one for a file that is not JSON.
  qbk::test::write_file(folder() / "config.json", "{\"keep_audio\":\"\xff\"}");
  EXPECT_EQ(failure("load_startup_preferences"), "Could not read your saved preferences. Please try again.");
  // A folder under the name cannot be read: not a damaged file.
  fs::remove(folder() / "config.json");
  fs::create_directory(folder() / "config.json");
  EXPECT_EQ(failure("load_startup_preferences"), "Could not read your saved preferences. Please try again.");
  fs::remove(folder() / "config.json");
}

TEST_F(ConfigCommands, OpenDictationAudioOpensOnlyKeptRecordings) {
  const fs::path audio = folder() / "audio";
  fs::create_directories(audio / "sub");
  // The name begins with the name of the real folder, so a check that merely compares the start of
  // the path string would let it pass.
  fs::create_directories(folder() / "audio2");
  qbk::test::write_file(folder() / "audio2" / "x.wav", "RIFF");
  qbk::test::write_file(audio / "sub" / "y.wav", "RIFF");
  qbk::test::write_file(audio / "notes.txt", "x");
  qbk::test::write_file(home_.root() / "outside.wav", "RIFF");
  fs::create_symlink(home_.root() / "outside.wav", audio / "link.wav");
  fs::create_directories(audio / "dir.wav");

  const std::string outside = "Audio path is outside the audio directory";
  struct row {
    fs::path path;
    std::string message;
  };
  // The place is judged on the resolved path, so the step through `..` and the link both count as
  // outside. A file in a subfolder does too, since only direct children are accepted. After that
  // the extension and the kind of file are checked, which stops the text file and the folder
  // called dir.wav.
  for (const auto& r : std::vector<row>{
           {folder() / "audio2" / "x.wav", outside},
           {audio / ".." / "audio2" / "x.wav", outside},
           {audio / "sub" / "y.wav", outside},
           {audio / "link.wav", outside},
           {audio / "missing.wav", "Cannot resolve path: No such file or directory"},
           {audio / "notes.txt", "Only kept dictation recordings can be opened"},
           {audio / "dir.wav", "Only kept dictation recordings can be opened"},
       }) {
    EXPECT_EQ(failure("open_dictation_audio", {{"audioPath", r.path.string()}}), r.message) << r.path;
  }
}

// The stand-in folder handler of the program: it writes down the path it was
// given. GLib reads the XDG folders once per process, at its first look-up
// (g_get_system_data_dirs caches them), so the handler is set up before any
// test runs, in XDG_DATA_DIRS for the whole program: a test that opens a
// folder finds it whatever ran before, in whatever order, however often.
class folder_handler : public ::testing::Environment {
 public:
  // Lets a test reach the environment that gtest owns. It is set only between SetUp and TearDown,
  // so a null here means that the handler is not ready.
  static inline folder_handler* installed = nullptr;
  // Usable only while the environment is set up, because the path lies inside the temporary
  // folder.
  std::filesystem::path marker() const { return dir_->path() / "opened.txt"; }

  void SetUp() override {
    dir_.emplace();
    const fs::path handler = dir_->path() / "folder-handler.sh";
    // The script writes to a .part file and then renames it. The marker therefore appears with its
    // full content, and a test that waits only for its existence cannot read half a path.
    qbk::test::write_file(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker().string() + ".part' && mv '" +
                                       marker().string() + ".part' '" + marker().string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);
    const fs::path apps = dir_->path() / "applications";
    fs::create_directories(apps);
    qbk::test::write_file(apps / "qbk-test-folders.desktop", "[Desktop Entry]\nType=Application\nName=Folders\nExec=" +
                                                                 handler.string() + " %u\nMimeType=inode/directory;\n");
    // The default in the user's settings too, which come first: a
    // developer's own folder handler must not be started.
    const std::string defaults = "[Default Applications]\ninode/directory=qbk-test-folders.desktop\n";
    qbk::test::write_file(apps / "mimeapps.list", defaults);
    fs::create_directories(dir_->path() / "config");
    qbk::test::write_file(dir_->path() / "config" / "mimeapps.list", defaults);
    // The variables are set only after the files exist, so a look-up that follows them finds a
    // complete setup.
    data_dirs_.emplace("XDG_DATA_DIRS", dir_->path().string());
    config_home_.emplace("XDG_CONFIG_HOME", (dir_->path() / "config").string());
    installed = this;
  }
  void TearDown() override {
    installed = nullptr;
    // Taken down in reverse: the variables point into the temporary folder, so they are restored
    // before it is deleted.
    config_home_.reset();
    data_dirs_.reset();
    dir_.reset();
  }

 private:
  // Optional so that the folder and the variables come into being in SetUp; the object itself is
  // created earlier, during static initialisation.
  std::optional<qbk::test::temp_dir> dir_;
  std::optional<qbk::test::scoped_env> data_dirs_;
  std::optional<qbk::test::scoped_env> config_home_;
};
// Registered through a global initialiser, so it happens before main starts the tests. gtest takes
// ownership of the object and deletes it, so nothing here may do so.
const auto* const folder_handler_registered = ::testing::AddGlobalTestEnvironment(new folder_handler);

TEST_F(ConfigCommands, OpenDictationAudioOpensTheAudioFolder) {
  const fs::path audio = folder() / "audio";
  fs::create_directories(audio);
  ASSERT_NE(folder_handler::installed, nullptr);
  const fs::path marker = folder_handler::installed->marker();

  for (const fs::path& p : {audio, audio / "." , audio / "sub" / ".."}) {
    // Removes the answer of the previous round; otherwise the wait below would succeed at once on
    // the old marker.
    fs::remove(marker);
    // The path audio/sub/.. resolves only if the subfolder exists, so it is created just for that
    // round.
    if (p.filename() == "..") fs::create_directories(audio / "sub");
    auto r = call("open_dictation_audio", {{"audioPath", p.string()}});
    ASSERT_TRUE(r.ok) << p << ": " << r.error;
    EXPECT_TRUE(r.value.is_null());
    // The handler runs on its own; wait for what it wrote.
    EXPECT_TRUE(qbk::test::wait_until([&] { return fs::exists(marker); }, std::chrono::seconds(10),
                                      std::chrono::milliseconds(20)))
        << p;
    // All three spellings must reach the handler as the one canonical path of the audio folder,
    // without the dot steps.
    EXPECT_EQ(qbk::test::read_file(marker), fs::canonical(audio).string()) << p;
  }
}

TEST_F(ConfigCommands, FrontendLogCannotForgeLines) {
  // The message tries to start a second line that looks like a genuine security entry, and ends in
  // a carriage return.
  EXPECT_EQ(ok("frontend_log", {{"message", "hello\n[2026-01-01 00:00:00.000] [security] fake\r"}}), nullptr);
  const std::string text = log();
  // Both control characters come out as a visible backslash and letter. The real line end follows
  // the escaped carriage return, so the message stays on its single line.
  EXPECT_NE(text.find("] [frontend] hello\\n[2026-01-01 00:00:00.000] [security] fake\\r\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(ConfigCommands, SaveDictationAudio) {
  auto path = save_dictation_audio("RIFF1", "a:b/c");
  ASSERT_TRUE(path.has_value()) << path.error().message;
  // Characters that could split or confuse a file name become dashes, so "a:b/c" gives a-b-c.wav
  // and the slash creates no subfolder.
  EXPECT_EQ(fs::path(*path), folder() / "audio" / "a-b-c.wav");
  // The same name leads to the same file, and the later recording replaces the earlier one instead
  // of getting a name of its own.
  ASSERT_TRUE(save_dictation_audio("RIFF2", "a:b/c").has_value());
  EXPECT_EQ(qbk::test::read_file(*path), "RIFF2");
  auto odd = save_dictation_audio("x", "..\\..\\x?*");
  ASSERT_TRUE(odd.has_value());
  // Only the folder is checked, not the exact name: whatever the parent steps turn into, the file
  // must land directly in the audio folder.
  EXPECT_EQ(fs::path(*odd).parent_path(), folder() / "audio");
}

// The recordings are the user's voice: owner-only like the settings, also
// for a folder an older version made 0755, and never written through a link.
TEST_F(ConfigCommands, KeptRecordingsAreOwnerOnly) {
  fs::create_directories(folder() / "audio");
  fs::permissions(folder() / "audio", fs::perms(0755));
  const fs::path outside = home_.root() / "outside.wav";
  qbk::test::write_file(outside, "not ours");
  fs::create_symlink(outside, folder() / "audio" / "linked.wav");
  // With an empty mask the system removes no permission bits, so the modes found below must be set
  // by the code itself. The old mask is restored before the first ASSERT, which could leave the
  // test early.
  const mode_t old_mask = ::umask(0);
  auto fresh = save_dictation_audio("RIFF1", "fresh");
  auto linked = save_dictation_audio("RIFF2", "linked");
  ::umask(old_mask);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  ASSERT_TRUE(linked.has_value()) << linked.error().message;
  struct stat st{};
  // lstat does not follow links, so a link left in place would be seen as a link and not as the
  // file behind it.
  ASSERT_EQ(::lstat((folder() / "audio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& p : {*fresh, *linked}) {
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // For the linked name this means that the link itself was replaced by a new file. Opening it
    // for writing would have gone through to the file outside, whose content is checked at the
    // end.
    EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
  }
  EXPECT_EQ(qbk::test::read_file(*linked), "RIFF2");
  EXPECT_EQ(qbk::test::read_file(outside), "not ours");
}
