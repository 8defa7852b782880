// Dictation recording where no sound server answers, and the update guard:
// every failed start leaves nothing running and a later stop says "too short".
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/recording.hpp"
#include "activity/update_guard.hpp"

using namespace qbk;

namespace {

// Drives one dictation recorder per test through start, stop and abort, and checks the two pure
// functions that do its timing arithmetic. The fixture points libpulse at a dead socket and resets
// the update guard before and after each test, so a start can fail only in the expected ways. The
// timing tests need neither: they pass press, release, start and stop times in as plain numbers,
// so no clock or device affects them.
class RecordingWithoutServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // libpulse reads the server from here; nothing listens at that path.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/qbk-no-pulse", 1);
    activity::reset_update_guard_for_testing();
  }
  void TearDown() override {
    ::unsetenv("PULSE_SERVER");
    // A failed ASSERT leaves the test body at once, so a test that began an update install may
    // never reach its own end call. This reset keeps that state out of the next test.
    activity::reset_update_guard_for_testing();
  }

  audio::dictation_recorder recorder;
};

TEST_F(RecordingWithoutServer, FailedStartsLeaveNothingRunning) {
  struct row {
    std::optional<std::uint32_t> index;
    const char* prefix;
  };
  // Both rows use the same recorder, so the second also shows that a failed start does not block
  // another. No index takes the default-device path, while index 0 has to list the devices first,
  // hence the different texts.
  for (const auto& r : {row{std::nullopt, "No default input device found"}, row{0, "Failed to list devices: "}}) {
    auto started = recorder.start_recording(r.index);
    ASSERT_FALSE(started);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and whatever follows the prefix is free to vary.
    EXPECT_EQ(started.error().message.rfind(r.prefix, 0), 0u) << started.error().message;
    EXPECT_FALSE(recorder.recording().load());
    EXPECT_FALSE(recorder.overlay_volume_now());
    auto stopped = recorder.stop_recording_internal();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "too short");
  }
  // Aborting with nothing running still counts as success.
  EXPECT_TRUE(recorder.abort_recording());
}

TEST_F(RecordingWithoutServer, DeviceQueriesFailWithTheirTexts) {
  auto list = audio::list_audio_devices();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message.rfind("Failed to list input devices: ", 0), 0u) << list.error().message;
  auto check = audio::check_mic_permission();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message, "No microphone found. Please connect a microphone and try again.");
}

TEST_F(RecordingWithoutServer, NoStartWhileAnUpdateInstalls) {
  ASSERT_TRUE(activity::begin_update_install());
  auto started = recorder.start_recording(std::nullopt);
  ASSERT_FALSE(started);
  // With no server the start would fail anyway. Only the text shows that the guard refused it, and
  // did so before any device lookup.
  EXPECT_EQ(started.error().message, activity::k_update_installing_text);
  EXPECT_FALSE(recorder.recording().load());
  ASSERT_TRUE(activity::end_update_install());
}

// The tail counts from the key release when that release ended this
// recording's hold; anything else gets the whole tail from the stop.
TEST(RecordingTail, CountsFromTheReleaseThatEndedTheHold) {
  using std::chrono::milliseconds;
  // Large enough that the rows can subtract from it without wrapping the unsigned type; 0 stays
  // free to mean that no hold has ended.
  constexpr std::uint64_t start = 1'000'000;
  struct row {
    const char* what;
    std::uint64_t hold_end, now;
    milliseconds left;
  };
  // The full tail is 160 ms. A release at +3000 seen at +3025 has used 25 of it, leaving 135; from
  // +3160 on the result stays at 0 and does not go negative.
  const row rows[] = {
      {"no hold ended yet", 0, start + 5000, milliseconds(160)},
      {"released just now", start + 3000, start + 3000, milliseconds(160)},
      {"round trip took 25 ms", start + 3000, start + 3025, milliseconds(135)},
      {"stop came exactly at the tail's end", start + 3000, start + 3160, milliseconds(0)},
      {"stop came late", start + 3000, start + 3400, milliseconds(0)},
      {"hold ended before the recording started", start - 10, start + 50, milliseconds(160)},
      {"hold end later than now (clock stepped back)", start + 3000, start + 2000, milliseconds(160)},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(audio::recording_tail_left(r.hold_end, start, r.now), r.left) << r.what;
  }
}

// What counts for "too short" is how long the key held the recording, not
// when the page's stop arrived.
TEST(RecordingTail, HeldLengthEndsWithTheHoldAndItsTail) {
  constexpr std::uint64_t start = 1'000'000;
  struct row {
    const char* what;
    std::uint64_t press, hold_end, stopped, held;
  };
  // A release counts only if it follows a press made before the start. The tap then gives 120 +
  // 160 = 280 however late the stop comes, and a release 100 ms before the start gives 160 - 100 =
  // 60. Otherwise the length runs from start to stop, which is also its upper limit.
  const row rows[] = {
      {"a tap: the hold ended 120 ms after the start", start - 80, start + 120, start + 290, 280},
      {"a tap whose stop came late on a loaded machine", start - 80, start + 120, start + 1500, 280},
      {"the hold ended before the recording was up", start - 300, start - 100, start + 400, 60},
      {"released long before the start, tail over", start - 900, start - 500, start + 300, 0},
      {"a long hold", start - 80, start + 3000, start + 3200, 3160},
      {"a page button: no hold ended after the press", start - 80, start - 5000, start + 700, 700},
      {"a hold of a later press", start + 50, start + 400, start + 600, 600},
      {"no press ever", 0, 0, start + 450, 450},
      {"a hold end after the stop (clock stepped)", start - 80, start + 900, start + 300, 300},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(audio::held_recording_ms(r.press, r.hold_end, start, r.stopped), r.held) << r.what;
  }
}

}  // namespace
