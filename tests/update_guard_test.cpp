/*
 * Exercises the guard that keeps an update install and a recording or meeting from running at
 * once. A start takes a hold on the update lock through ensure_no_update_install;
 * begin_update_install takes the same lock, asks the activity probes and raises the installing
 * flag, which end_update_install clears. Lock, flag and probes are shared by the process, so the
 * fixture resets them around each test. The tests cover the plain order of calls, a start and an
 * install that meet, bounded waits, a lock broken by an exception, and the same rules reached as
 * window commands.
 */
#include <gtest/gtest.h>


#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "activity/update_guard.hpp"
#include "support/command_call.hpp"
#include "support/test_ui_loop.hpp"
#include "support/scoped_data_home.hpp"

namespace activity = qbk::activity;
using namespace std::chrono_literals;
using activity::activity_source;

namespace {

const std::string installing_text = "An update is being installed. Retry after it finishes.";
const std::string finish_text = "Finish recording, interview, or meeting processing before installing or restarting.";
// A start gets this text when the lock stays taken or is broken. An install gets finish_text for a
// lock that stays taken, and this one only for a broken lock.
const std::string unavailable_text = "Update state unavailable";

class UpdateGuard : public ::testing::Test {
 protected:
  void SetUp() override { activity::reset_update_guard_for_testing(); }
  void TearDown() override { activity::reset_update_guard_for_testing(); }
  qbk::test::scoped_data_home home;  // keeps log lines out of the user's folder
};

// Holds the update lock on another thread until `release` is set, the way a
// meeting capture start holds it while it waits for its capture thread.
struct slow_start {
  // The new thread sets holding once it has the lock; finish sets release to let it go. The thread
  // captures this, so the object must stay in place until finish has joined it.
  std::promise<void> holding, release;
  std::thread thread;
  explicit slow_start(std::function<void()> before_release = {}) {
    thread = std::thread([this, before_release] {
      auto hold = activity::ensure_no_update_install();
      ASSERT_TRUE(hold.has_value());
      holding.set_value();
      release.get_future().wait();
      // Runs while hold is still in scope, so what it changes is in place before a waiting install
      // can get the lock.
      if (before_release) before_release();
    });
    holding.get_future().wait();
  }
  void finish() {
    // Call this exactly once: a second set_value throws, and destroying a thread that was not
    // joined ends the program. After the join the hold is gone.
    release.set_value();
    thread.join();
  }
};

}  // namespace

TEST_F(UpdateGuard, BeginAndEndToggleInstallingAndStartsFailMeanwhile) {
  ASSERT_TRUE(activity::end_update_install().has_value());  // end without begin
  EXPECT_FALSE(activity::update_installing());

  ASSERT_TRUE(activity::begin_update_install().has_value());
  EXPECT_TRUE(activity::update_installing());
  // A second begin is refused with finish_text and must leave the first one's flag raised.
  auto again = activity::begin_update_install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, finish_text);
  EXPECT_TRUE(activity::update_installing());

  auto start = activity::ensure_no_update_install();
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().message, installing_text);

  ASSERT_TRUE(activity::end_update_install().has_value());
  EXPECT_FALSE(activity::update_installing());
  EXPECT_TRUE(activity::ensure_no_update_install().has_value());
}

TEST_F(UpdateGuard, AnyActivitySourceBlocksTheInstall) {
  const activity_source sources[] = {activity_source::dictation_recording, activity_source::meeting_capture_active,
                                     activity_source::session_mic_active, activity_source::interview_active,
                                     activity_source::processing_count};
  std::atomic<bool> busy{false};
  for (auto source : sources) {
    SCOPED_TRACE(static_cast<int>(source));
    // The previous round ended with a successful begin, so without a reset this round would find
    // an install already running.
    activity::reset_update_guard_for_testing();
    activity::set_activity_probe(source, [&] { return busy.load(); });
    busy = true;
    EXPECT_TRUE(activity::capture_activity());
    auto r = activity::begin_update_install();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, finish_text);
    EXPECT_FALSE(activity::update_installing());
    busy = false;
    EXPECT_FALSE(activity::capture_activity());
    EXPECT_TRUE(activity::begin_update_install().has_value());
  }
}

TEST_F(UpdateGuard, AStartAndAnInstallNeverCross) {
  // The start holds the lock, the install waits, then sees the raised flag.
  std::atomic<bool> recording{false};
  activity::set_activity_probe(activity_source::dictation_recording, [&] { return recording.load(); });
  slow_start start([&] { recording = true; });
  // The async policy forces a second thread; a deferred call would not run until get, and wait_for
  // would not report a timeout.
  auto begin = std::async(std::launch::async, [] { return activity::begin_update_install(); });
  EXPECT_EQ(begin.wait_for(50ms), std::future_status::timeout);  // waiting, not answering "idle"
  start.finish();
  auto r = begin.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, finish_text);
}

TEST_F(UpdateGuard, WaitsAreBoundedAndEndAlwaysClears) {
  ASSERT_TRUE(activity::begin_update_install().has_value());
  ASSERT_TRUE(activity::end_update_install().has_value());
  slow_start start;
  // Each call returns while the start still holds the lock; an unbounded
  // wait would hang here until the test times out.
  auto begin = activity::begin_update_install(20ms);
  ASSERT_FALSE(begin.has_value());
  EXPECT_EQ(begin.error().message, finish_text);
  auto other = activity::ensure_no_update_install(20ms);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message, unavailable_text);
  // Ending succeeds although another thread has the lock, so a slow start cannot leave the
  // installing flag raised.
  EXPECT_TRUE(activity::end_update_install(20ms).has_value());
  EXPECT_FALSE(activity::update_installing());
  start.finish();
}

TEST_F(UpdateGuard, TheUiThreadNeverWaitsForTheLock) {
  slow_start start;
  std::promise<qbk::result<void>> answer;
  std::thread ui([&] {
    // Owning the default main context is what makes a thread the ui thread.
    ASSERT_TRUE(qbk::test::claim_ui_thread());
    // The allowed wait of 60 seconds is far above the 5 seconds the test gives the answer, so a ui
    // thread that did wait would be caught.
    answer.set_value(activity::begin_update_install(std::chrono::milliseconds(60'000)));
    qbk::test::release_ui_thread();
  });
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "the ui thread waited for the update lock";
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, finish_text);
  ui.join();
  start.finish();
}

TEST_F(UpdateGuard, AStartThatDiesHoldingTheLockBreaksIt) {
  try {
    auto hold = activity::ensure_no_update_install();
    ASSERT_TRUE(hold.has_value());
    // The hold is destroyed while the exception unwinds the stack, which marks the lock as broken.
    // From then on start, begin and end each fail until the guard is reset; unlike after a
    // timeout, even end is refused.
    throw std::runtime_error("device vanished");
  } catch (const std::runtime_error&) {
  }
  auto start = activity::ensure_no_update_install();
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().message, unavailable_text);
  for (const auto& r : {activity::begin_update_install(), activity::end_update_install()}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, unavailable_text);
  }
  // A hold released normally, or moved, does not break anything.
  activity::reset_update_guard_for_testing();
  {
    auto hold = activity::ensure_no_update_install();
    ASSERT_TRUE(hold.has_value());
    // Two holds are destroyed here, one moved from and one already released; neither may count as
    // a start that died.
    auto moved = std::move(*hold);
    moved.release();
  }
  EXPECT_TRUE(activity::begin_update_install().has_value());
}

namespace {

using qbk::test::call;

}  // namespace

TEST_F(UpdateGuard, CommandsThroughTheDispatcher) {
  activity::register_update_guard_commands();
  std::atomic<bool> capturing{false};
  activity::set_activity_probe(activity_source::meeting_capture_active, [&] { return capturing.load(); });
  EXPECT_EQ(call("main", "get_capture_activity").value, false);
  EXPECT_EQ(call("main", "is_meeting_capturing_cmd").value, false);
  capturing = true;
  EXPECT_EQ(call("main", "get_capture_activity").value, true);
  EXPECT_EQ(call("main", "is_meeting_capturing_cmd").value, true);
  // A refused window answers false, not a failure.
  auto refused = call("overlay", "is_meeting_capturing_cmd");
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(refused.value, false);
  auto r = call("main", "begin_update_install");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, finish_text);
  capturing = false;
  r = call("main", "begin_update_install");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  // This window is refused with an error, and the install begun by main stays in force.
  r = call("copilot", "end_update_install");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "This action is not available from this window.");
  EXPECT_TRUE(activity::update_installing());
  EXPECT_TRUE(call("main", "end_update_install").ok);
  EXPECT_FALSE(activity::update_installing());
  qbk::test::commands().shut_down();
  // Leaves the dispatcher open again for whichever test uses it next.
  qbk::test::commands().reopen();
}
