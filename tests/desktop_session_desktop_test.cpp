// The watcher against a stand-in logind: a private dbus-daemon serves as the
// system bus and python-dbusmock's logind template owns org.freedesktop.login1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "desktop_session/watcher.hpp"
#include "support/child_process.hpp"
#include "support/scoped_data_home.hpp"

namespace {

using namespace std::chrono_literals;
using qbk::test::gdbus_call;

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* manager = "/org/freedesktop/login1";
constexpr const char* mock = "org.freedesktop.DBus.Mock";

// What the watcher logs and heals, recorded from its thread.
class observed {
 public:
  // The callbacks go by position: heal, clock, log. They hold this and run on the watcher's
  // thread, so the object must outlive the watcher; in the tests the watcher is declared later and
  // goes first.
  qbk::desktop_session::watcher_deps deps() {
    return {[this](std::string_view reason) {
              std::lock_guard lock(m_);
              heals_.emplace_back(reason);
              cv_.notify_all();
            },
            [this] {
              std::lock_guard lock(m_);
              // Counting the reads lets settled() tell a debounced event, which reads the clock
              // without healing, from one not handled yet.
              ++clock_reads_;
              cv_.notify_all();
              return now.load();
            },
            [this](std::string_view line) {
              std::lock_guard lock(m_);
              lines_.emplace_back(line);
              cv_.notify_all();
            }};
  }

  // Waits for a line equal to `line` (or starting with it) after the ones
  // already consumed; returns the lines that came before it, inclusive.
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    // A match moves consumed_ past that line, so waiting twice for the same text needs two such
    // lines. Lines skipped on the way cannot be matched later, so waits must follow the order of
    // the log.
    return cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = consumed_; i < lines_.size(); ++i) {
        if (lines_[i].rfind(line, 0) == 0) {
          consumed_ = i + 1;
          return true;
        }
      }
      return false;
    });
  }
  // The watcher logs an event before it reads the clock and heals: waits
  // until it has read the clock `reads` times and healed `heals` times, so the
  // test may move the clock on and count heals.
  bool settled(std::size_t reads, std::size_t heals, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    // Both are totals since the start, not increases, and must match exactly: one heal too many
    // makes this time out and return false.
    return cv_.wait_for(lock, timeout, [&] { return clock_reads_ == reads && heals_.size() == heals; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  std::vector<std::string> heals() {
    std::lock_guard lock(m_);
    return heals_;
  }

  // Atomic because the test moves it on while the watcher's thread reads it.
  std::atomic<std::uint64_t> now{1'700'000'000'000};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<std::string> heals_;
  std::size_t consumed_ = 0;
  std::size_t clock_reads_ = 0;
};

// Drops the messages about starting up, so a test can compare the complete list of events.
std::vector<std::string> session_lines(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const auto& l : all)
    if (l.find("WTSSESSION_CHANGE") != std::string::npos || l.find("POWERBROADCAST") != std::string::npos)
      out.push_back(l);
  return out;
}

class SessionWatcherDesktop : public ::testing::Test {
 protected:
  void start_logind() {
    logind_ = std::make_unique<qbk::test::child_process>(std::vector<std::string>{
        qbk::test::system_python(), "-m", "dbusmock", "--template", "logind", "-l", (dir_.path() / "logind.log").string()});
    // A started process does not own its name yet, and AddSession would have nobody to go to.
    ASSERT_TRUE(qbk::test::wait_for_bus_name(bus_.address(), login1)) << "the logind stand-in did not start";
    // The session belongs to the user running the test and has the id that XDG_SESSION_ID names
    // below. An empty answer from gdbus_call counts as failure.
    ASSERT_NE(gdbus_call(bus_.address(), login1, manager, std::string(mock) + ".AddSession",
                         {"c1", "seat0", std::to_string(getuid()), "tester", "true"}),
              "");
  }
  void session_call(const std::string& method, const std::vector<std::string>& args = {}) {
    ASSERT_NE(gdbus_call(bus_.address(), login1, "/org/freedesktop/login1/session/c1",
                         "org.freedesktop.login1.Session." + method, args),
              "");
  }
  // logind sends true before going to sleep and false after waking. The argument is written as an
  // array holding one variant, the form EmitSignal takes.
  void prepare_for_sleep(bool start) {
    ASSERT_NE(gdbus_call(bus_.address(), login1, manager, std::string(mock) + ".EmitSignal",
                         {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", start ? "[<true>]" : "[<false>]"}),
              "");
  }

  qbk::test::temp_dir dir_;
  qbk::test::private_bus bus_;
  qbk::test::scoped_env system_bus_{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()};
  qbk::test::scoped_env session_id_{"XDG_SESSION_ID", "c1"};
  std::unique_ptr<qbk::test::child_process> logind_;
  observed seen_;
};

TEST_F(SessionWatcherDesktop, FollowsLockUnlockAndSleepAndDebouncesHeals) {
  start_logind();
  auto watcher = qbk::desktop_session::start_watcher(seen_.deps());
  // Signals sent before the watcher has subscribed would be lost, so nothing may be sent until
  // this line is there.
  ASSERT_TRUE(seen_.wait_for("[session] logind watcher ready (session=/org/freedesktop/login1/session/c1)"))
      << testing::PrintToString(seen_.lines());
  EXPECT_EQ(seen_.lines()[0], "[session] logind session notifications registered");

  // Lock request, then the locker confirms through LockedHint: one lock.
  session_call("Lock");
  ASSERT_TRUE(seen_.wait_for("[session] WTSSESSION_CHANGE code=7 (lock)"));
  session_call("SetLockedHint", {"true"});
  session_call("Unlock");
  ASSERT_TRUE(seen_.wait_for("[session] WTSSESSION_CHANGE code=8 (unlock)")) << testing::PrintToString(seen_.lines());
  // One clock read for two events: the unlock asks for the time, the lock does not.
  ASSERT_TRUE(seen_.settled(1, 1));
  EXPECT_EQ(seen_.heals(), std::vector<std::string>{"session wake/unlock"});

  // Suspend never heals; a resume 600 ms after the unlock's heal is debounced.
  seen_.now += 600;
  prepare_for_sleep(true);
  ASSERT_TRUE(seen_.wait_for("[session] POWERBROADCAST code=0x4 (suspend)"));
  prepare_for_sleep(false);
  ASSERT_TRUE(seen_.wait_for("[session] POWERBROADCAST code=0x7 (resume_suspend)"));
  // The resume read the clock a second time but added no heal; the suspend read nothing.
  EXPECT_TRUE(seen_.settled(2, 1)) << testing::PrintToString(seen_.heals());

  // 1500 ms after the heal the next resume heals.
  seen_.now += 900;
  prepare_for_sleep(false);
  ASSERT_TRUE(seen_.wait_for("[session] POWERBROADCAST code=0x7 (resume_suspend)"));
  ASSERT_TRUE(seen_.settled(3, 2));
  EXPECT_EQ(seen_.heals(), (std::vector<std::string>{"session wake/unlock", "resume from suspend"}));

  // The locker confirming the earlier unlock is the same change: not logged.
  // Then a locker that only sets LockedHint (no Lock/Unlock requests).
  seen_.now += 5000;
  session_call("SetLockedHint", {"false"});
  session_call("SetLockedHint", {"true"});
  ASSERT_TRUE(seen_.wait_for("[session] WTSSESSION_CHANGE code=7 (lock)"));
  session_call("SetLockedHint", {"false"});
  ASSERT_TRUE(seen_.wait_for("[session] WTSSESSION_CHANGE code=8 (unlock)"));
  // Of the three hint changes just the last one read the clock and healed.
  EXPECT_TRUE(seen_.settled(4, 3)) << testing::PrintToString(seen_.heals());

  // The thread is joined here, so no line can arrive during the comparison.
  watcher->stop();
  // wait_for() passes over lines it was not asked for; a change logged twice shows up in this full
  // list.
  EXPECT_EQ(session_lines(seen_.lines()),
            (std::vector<std::string>{
                "[session] WTSSESSION_CHANGE code=7 (lock)",
                "[session] WTSSESSION_CHANGE code=8 (unlock)",
                "[session] POWERBROADCAST code=0x4 (suspend)",
                "[session] POWERBROADCAST code=0x7 (resume_suspend)",
                "[session] POWERBROADCAST code=0x7 (resume_suspend)",
                "[session] WTSSESSION_CHANGE code=7 (lock)",
                "[session] WTSSESSION_CHANGE code=8 (unlock)",
            }));
}

TEST_F(SessionWatcherDesktop, WithoutOurSessionStillFollowsSleep) {
  start_logind();
  // Hides the fixture's value until the test ends. It is declared before the watcher so that it
  // outlasts it.
  qbk::test::scoped_env other_session("XDG_SESSION_ID", "nosuchsession");
  auto watcher = qbk::desktop_session::start_watcher(seen_.deps());
  ASSERT_TRUE(seen_.wait_for("[session] logind watcher ready (session=none)")) << testing::PrintToString(seen_.lines());
  const auto lines = seen_.lines();
  ASSERT_FALSE(lines.empty());
  // The start and the end are checked apart because the text in the brackets is the bus's own
  // error.
  EXPECT_EQ(lines[0].rfind("[session] logind session not found (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(") — lock/unlock signals unavailable"), std::string::npos) << lines[0];

  // The sleep signal comes from the manager object and not from a session, so it arrives without
  // one.
  prepare_for_sleep(false);
  ASSERT_TRUE(seen_.wait_for("[session] POWERBROADCAST code=0x7 (resume_suspend)"));
  // With no earlier heal to debounce against, the first resume heals at once.
  ASSERT_TRUE(seen_.settled(1, 1));
  EXPECT_EQ(seen_.heals(), std::vector<std::string>{"resume from suspend"});
}

TEST_F(SessionWatcherDesktop, WithoutLogindLogsOneLineAndEnds) {
  // start_logind() is not called: the bus answers, but nobody owns the login1 name.
  auto watcher = qbk::desktop_session::start_watcher(seen_.deps());
  ASSERT_TRUE(seen_.wait_for("[session] logind is not on the system bus — session/power events disabled"));
  watcher->stop();  // the thread has ended already: stop just joins it
  EXPECT_EQ(seen_.lines().size(), 1u);
}

TEST(SessionWatcherNoBus, WithoutASystemBusLogsOneLineAndEnds) {
  qbk::test::temp_dir dir;
  // A socket path in a fresh directory where nothing listens, so connecting to the bus itself
  // fails.
  qbk::test::scoped_env bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  observed seen;
  auto watcher = qbk::desktop_session::start_watcher(seen.deps());
  ASSERT_TRUE(seen.wait_for("[session] system bus unavailable ("));
  watcher->stop();
  const auto lines = seen.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(") — session/power events disabled"), std::string::npos) << lines[0];
}

TEST(SessionWatcherNoBus, StopBeforeTheLoopRunsStillEnds) {
  qbk::test::private_bus bus;
  qbk::test::scoped_env system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  observed seen;
  auto watcher = qbk::desktop_session::start_watcher(seen.deps());
  // Called without waiting for a log line, so the stop may come before the loop runs and must
  // still be noticed. Destroying the watcher after a stop must work too. The test passes by coming
  // back at all.
  watcher->stop();
  watcher.reset();
  SUCCEED();
}

}  // namespace
