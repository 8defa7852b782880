/*
 * Checks how session_events turns numeric session codes, power codes and lock reports into log
 * lines and heal requests. Each test builds a recorder, passes its callbacks to a session_events,
 * sets the clock by hand and then compares the collected lines and heals. Session, power and lock
 * reports share one log, and session and power heals share one 1500 ms debounce measured on the
 * injected clock. No test sleeps, so the edges of that window can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop_session/watcher.hpp"

namespace {

using qbk::desktop_session::session_events;

// Drives session_events with a hand-set clock and records what it does.
struct recorder {
  std::uint64_t now = 0;
  std::vector<std::string> lines;
  std::vector<std::string> heals;

  // The three callbacks are, in order, heal, clock and log. They capture this, so the recorder
  // must stay in place and outlive the session_events using it; the tests declare it first, which
  // destroys it last.
  qbk::desktop_session::watcher_deps deps() {
    return {[this](std::string_view reason) { heals.emplace_back(reason); }, [this] { return now; },
            [this](std::string_view line) { lines.emplace_back(line); }};
  }
};

TEST(SessionWatcher, LogsEverySessionCodeAndHealsOnlyOnReturn) {
  struct row {
    std::uint32_t code;
    const char* line;
    bool heals;
  };
  // Codes 0 and 9 sit just outside the named range 1 to 8: they must still be logged, as "other",
  // and must not heal.
  const row rows[] = {
      {1, "[session] WTSSESSION_CHANGE code=1 (console_connect)", true},
      {2, "[session] WTSSESSION_CHANGE code=2 (console_disconnect)", false},
      {3, "[session] WTSSESSION_CHANGE code=3 (remote_connect)", true},
      {4, "[session] WTSSESSION_CHANGE code=4 (remote_disconnect)", false},
      {5, "[session] WTSSESSION_CHANGE code=5 (logon)", true},
      {6, "[session] WTSSESSION_CHANGE code=6 (logoff)", false},
      {7, "[session] WTSSESSION_CHANGE code=7 (lock)", false},
      {8, "[session] WTSSESSION_CHANGE code=8 (unlock)", true},
      {0, "[session] WTSSESSION_CHANGE code=0 (other)", false},
      {9, "[session] WTSSESSION_CHANGE code=9 (other)", false},
  };
  for (const auto& r : rows) {
    // A fresh recorder and watcher for each row keep one row's heal from debouncing the next,
    // since the clock reads the same in all of them.
    recorder rec;
    rec.now = 1'000'000;
    session_events events(rec.deps());
    events.on_session_change(r.code);
    EXPECT_EQ(rec.lines, std::vector<std::string>{r.line});
    EXPECT_EQ(rec.heals, r.heals ? std::vector<std::string>{"session wake/unlock"} : std::vector<std::string>{})
        << r.code;
  }
}

TEST(SessionWatcher, LogsEveryPowerCodeInHexAndHealsOnResume) {
  struct row {
    std::uint32_t code;
    const char* line;
    bool heals;
  };
  // Decimal 10 must print as 0xa, which pins lower-case hex without padding.
  const row rows[] = {
      {0x4, "[session] POWERBROADCAST code=0x4 (suspend)", false},
      {0x7, "[session] POWERBROADCAST code=0x7 (resume_suspend)", true},
      {0x12, "[session] POWERBROADCAST code=0x12 (resume_automatic)", true},
      {10, "[session] POWERBROADCAST code=0xa (other)", false},
  };
  for (const auto& r : rows) {
    recorder rec;
    rec.now = 1'000'000;
    session_events events(rec.deps());
    events.on_power_event(r.code);
    EXPECT_EQ(rec.lines, std::vector<std::string>{r.line});
    EXPECT_EQ(rec.heals, r.heals ? std::vector<std::string>{"resume from suspend"} : std::vector<std::string>{})
        << r.code;
  }
}

TEST(SessionWatcher, DebouncesHealsAt1500Ms) {
  recorder rec;
  session_events events(rec.deps());

  rec.now = 1'700'000'000'000;  // the first heal after start always runs
  events.on_session_change(8);
  rec.now += 600;  // an unlock followed 600 ms later by a resume: only the unlock heals
  events.on_power_event(0x7);
  rec.now += 899;  // 1499 ms after the heal
  events.on_session_change(8);
  EXPECT_EQ(rec.heals, (std::vector<std::string>{"session wake/unlock"}));
  EXPECT_EQ(rec.lines.size(), 3u) << "every notification is logged";

  // The refused attempts at 600 and 1499 ms must not restart the window. If the one at 600 ms had,
  // only 900 ms would have passed here and this resume would not heal.
  rec.now += 1;  // exactly 1500 ms after the heal
  events.on_power_event(0x7);
  EXPECT_EQ(rec.heals, (std::vector<std::string>{"session wake/unlock", "resume from suspend"}));
}

TEST(SessionWatcher, AClockSetBackWaitsUntilItHasCaughtUp) {
  recorder rec;
  session_events events(rec.deps());
  rec.now = 10'000;
  events.on_session_change(8);
  // The times are unsigned, so a plain 5'000 - 10'000 would wrap to a huge value and look like a
  // long enough wait.
  rec.now = 5'000;  // set back before the stored heal time
  events.on_session_change(8);
  rec.now = 11'499;
  events.on_session_change(8);
  EXPECT_EQ(rec.heals.size(), 1u);
  // 10'000 + 1'500, the first moment at which a heal is due again.
  rec.now = 11'500;
  events.on_session_change(8);
  EXPECT_EQ(rec.heals.size(), 2u);
}

TEST(SessionWatcher, AClockAtTheEpochNeverHeals) {
  // Mirrors the stored time starting at 0: "now" must be 1500 ms past it.
  recorder rec;
  session_events events(rec.deps());
  rec.now = 0;
  events.on_session_change(8);
  rec.now = 1'499;
  events.on_session_change(8);
  EXPECT_TRUE(rec.heals.empty());
}

TEST(SessionWatcher, ReportsOneLockChangeOnceWhateverSignalsCarryIt) {
  // logind may report one lock twice (the Lock request and then LockedHint).
  recorder rec;
  rec.now = 1'000'000;
  session_events events(rec.deps());
  // Gives the watcher a known state, so the unlocked report that follows is no change and logs
  // nothing.
  events.set_initial_lock_state(false);
  events.on_lock_state(false);  // already unlocked: nothing happened
  events.on_lock_state(true);
  events.on_lock_state(true);
  events.on_lock_state(false);
  events.on_lock_state(false);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"[session] WTSSESSION_CHANGE code=7 (lock)",
                                                 "[session] WTSSESSION_CHANGE code=8 (unlock)"}));
  // The clock stands still here, so the debounce alone would hold back a second heal; the
  // comparison of lines is what shows that repeated reports are dropped.
  EXPECT_EQ(rec.heals, std::vector<std::string>{"session wake/unlock"});

  // Unknown state at start: the first report is always passed on.
  recorder fresh;
  fresh.now = 1'000'000;
  session_events unknown(fresh.deps());
  unknown.on_lock_state(false);
  EXPECT_EQ(fresh.lines, std::vector<std::string>{"[session] WTSSESSION_CHANGE code=8 (unlock)"});
}

}  // namespace
