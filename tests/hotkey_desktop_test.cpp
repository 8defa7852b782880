// The hotkey system on a real X server: press patterns typed through XTest
// (as a user or a remote desktop would), with the events they must produce
// and when.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "hotkey/hotkey_system.hpp"
#include "bridge/events.hpp"
#include "platform/keyboard.hpp"
#include "support/desktop_fixture.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
namespace hk = qbk::hotkey;

constexpr std::uint32_t F8 = 0x77, D = 0x44, H = 0x48, LCTRL = 162, LSHIFT = 160, LALT = 164;

struct recorded {
  std::string name;
  nlohmann::json payload;
  clock_type::time_point at;
};

// Everything the hotkey system does to the outside, with times.
struct recorder {
  std::mutex m;
  std::vector<recorded> events;
  std::vector<bool> indicator;
  std::atomic<int> overlay_shown{0};
  std::atomic<int> answers{0};
  std::atomic<int> answers_done{0};
  std::atomic<int> answer_busy_ms{0};  // how long the answer service takes
  std::atomic<bool> overlay_visible{false};
  std::vector<std::uint64_t> hide_delays;  // the delayed hides asked of the shell

  std::vector<recorded> named(const std::string& name) {
    std::lock_guard lock(m);
    std::vector<recorded> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(m);
    events.clear();
    indicator.clear();
    hide_delays.clear();
    overlay_shown = 0;
    answers = 0;
    answers_done = 0;
    answer_busy_ms = 0;
  }
};

recorder rec;

void key(std::uint32_t vk, bool down) { ASSERT_TRUE(qbk::platform::synthesize_user_key(vk, down).has_value()); }

// The key at a US keyboard's place ("KeyA"), whatever the layout types there.
void key_at(std::string_view code, bool down) {
  ASSERT_TRUE(qbk::platform::synthesize_user_key_at(code, down).has_value()) << code;
}

// A keyboard layout for one scope; the US layout comes back however the scope ends.
struct layout_scope {
  explicit layout_scope(const std::string& layout) : ok(std::system(("setxkbmap " + layout).c_str()) == 0) {
    std::this_thread::sleep_for(300ms);  // the registrar and the hook rebuild their key maps
  }
  ~layout_scope() {
    (void)std::system("setxkbmap us");
    std::this_thread::sleep_for(300ms);
  }
  layout_scope(const layout_scope&) = delete;
  layout_scope& operator=(const layout_scope&) = delete;
  bool ok;
};

class HotkeyDesktop : public qbk::test::desktop_test {
 protected:
  void SetUp() override {
    desktop_test::SetUp();
    if (IsSkipped()) return;
    rec.clear();
    qbk::bridge::set_event_sink([](const std::string& name, const nlohmann::json& payload,
                                const std::optional<std::string>&) {
      std::lock_guard lock(rec.m);
      rec.events.push_back({name, payload, clock_type::now()});
    });
    hk::hotkey_services s;
    s.saved_hotkey = [] { return std::string("F8"); };
    s.set_recording_indicator = [](bool on) {
      std::lock_guard lock(rec.m);
      rec.indicator.push_back(on);
    };
    s.force_answer = [] {
      rec.answers++;
      // The answer service taking its time is what the test sets up.
      std::this_thread::sleep_for(std::chrono::milliseconds(rec.answer_busy_ms.load()));
      rec.answers_done++;
    };
    s.overlay.exists = [] { return true; };
    s.overlay.is_visible = [] { return rec.overlay_visible.load(); };
    s.overlay.show_and_place = [] {
      rec.overlay_shown++;
      rec.overlay_visible = true;
    };
    s.overlay.hide_after = [](std::uint64_t delay_ms) {
      std::lock_guard lock(rec.m);
      rec.hide_delays.push_back(delay_ms);
    };
    ASSERT_TRUE(hk::init_hotkeys(std::move(s)).has_value());
    ASSERT_TRUE(qbk::test::wait_until([] { return hk::state().hook_alive.load(); }, 3s)) << "no key hook";
  }

  void TearDown() override {
    hk::shutdown_hotkeys();
    qbk::bridge::set_event_sink({});
  }

  // Waits until `count` events of that name arrived (or 3 s).
  static std::vector<recorded> wait_for(const std::string& name, std::size_t count = 1) {
    (void)qbk::test::wait_until([&] { return rec.named(name).size() >= count; }, 3s, 2ms);
    return rec.named(name);
  }

  static long ms_between(clock_type::time_point a, clock_type::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
  }
};

// Scheduling slack on a loaded machine, on top of one 12 ms poll.
constexpr long slack_ms = 80;

TEST_F(HotkeyDesktop, TapShorterThanTheJudgingDelay) {
  auto t0 = clock_type::now();
  key(F8, true);
  std::this_thread::sleep_for(100ms);  // the tap's length is what is tested
  key(F8, false);
  auto started = wait_for("recording-started");
  auto stopped = wait_for("recording-stopped");
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(stopped.size(), 1u);
  long at = ms_between(t0, stopped[0].at);
  EXPECT_GE(at, 200);
  EXPECT_LE(at, 200 + 12 + slack_ms);
  // Start: indicator, event, overlay; end: indicator, event, "processing".
  auto states = wait_for("overlay-state", 2);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].payload, "recording");
  EXPECT_EQ(states[1].payload, "processing");
  EXPECT_EQ(rec.overlay_shown.load(), 1);
  std::lock_guard lock(rec.m);
  EXPECT_EQ(rec.indicator, (std::vector<bool>{true, false}));
}

TEST_F(HotkeyDesktop, PressPatterns) {
  struct row {
    const char* name;
    std::string hotkey;
    // Steps: key, down, then the pause after it.
    std::vector<std::tuple<std::uint32_t, bool, int>> steps;
    std::size_t release_step;  // the step whose time the stop is measured from
    int answers = 0;
  };
  const std::vector<row> rows{
      {"long hold", "F8", {{F8, true, 1200}, {F8, false, 0}}, 1},
      {"Ctrl+Shift+D, Shift let go first",
       "Ctrl+Shift+D",
       {{LCTRL, true, 10}, {LSHIFT, true, 10}, {D, true, 600}, {LSHIFT, false, 300}, {D, false, 10}, {LCTRL, false, 0}},
       3},
      {"Alt+H mid-hold answers without ending the hold",
       "F8",
       {{F8, true, 300}, {LALT, true, 20}, {H, true, 30}, {H, false, 20}, {LALT, false, 400}, {F8, false, 0}},
       5,
       1},
      {"repeated presses during a hold start nothing",
       "F8",
       {{F8, true, 300}, {F8, true, 40}, {F8, true, 40}, {F8, true, 40}, {F8, true, 300}, {F8, false, 0}},
       5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    rec.clear();
    ASSERT_TRUE(hk::set_hotkey(r.hotkey).has_value());
    clock_type::time_point release_at;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
      auto [vk, down, pause] = r.steps[i];
      // Taken before the key is sent: the watcher may see the release before
      // key() returns.
      if (i == r.release_step) release_at = clock_type::now();
      key(vk, down);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));  // the pattern's timing is what is tested
    }
    auto stopped = wait_for("recording-stopped");
    std::this_thread::sleep_for(100ms);  // no second start or stop within 100 ms
    EXPECT_EQ(rec.named("recording-started").size(), 1u);
    ASSERT_EQ(rec.named("recording-stopped").size(), 1u);
    long after = ms_between(release_at, stopped[0].at);
    EXPECT_GE(after, 0);
    EXPECT_LE(after, 12 + slack_ms);
    EXPECT_EQ(rec.answers.load(), r.answers);
  }
}

// The answer key's service runs on a thread the hotkey system stops: at
// exit nothing of a press is left running once shutdown_hotkeys returns
// (the interview's owner counts the answer's own work).
TEST_F(HotkeyDesktop, TheAnswerKeysCallHasEndedWhenTheStopReturns) {
  rec.answer_busy_ms = 300;
  key(LALT, true);
  key(H, true);
  key(H, false);
  key(LALT, false);
  (void)qbk::test::wait_until([] { return rec.answers.load() != 0; }, 3s);
  ASSERT_EQ(rec.answers.load(), 1);
  hk::shutdown_hotkeys();
  EXPECT_EQ(rec.answers_done.load(), 1) << "the answer key's call outlived the hotkey system's stop";
}

TEST_F(HotkeyDesktop, OwnKeystrokesDuringAHoldDoNotEndIt) {
  ASSERT_TRUE(hk::set_hotkey("Ctrl+Shift+D").has_value());
  key(LCTRL, true);
  key(LSHIFT, true);
  key(D, true);
  ASSERT_EQ(wait_for("recording-started").size(), 1u);
  std::this_thread::sleep_for(300ms);  // a hold well past the judging delay
  // Our own Ctrl+Z: its Ctrl release must not count as the user letting go.
  ASSERT_TRUE(qbk::clipboard::send_ctrl_shortcut('z').has_value());
  std::this_thread::sleep_for(400ms);  // no stop within 400 ms is what is tested
  EXPECT_TRUE(rec.named("recording-stopped").empty());
  auto release = clock_type::now();
  key(D, false);
  auto stopped = wait_for("recording-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_LE(ms_between(release, stopped[0].at), 12 + slack_ms);
  key(LSHIFT, false);
  key(LCTRL, false);
}

TEST_F(HotkeyDesktop, AfterSelfHealHoldsStillEnd) {
  hk::self_heal("test");
  hk::self_heal("test again");
  EXPECT_TRUE(hk::state().hook_alive.load());
  EXPECT_EQ(hk::get_hotkey().value_or(""), "F8");
  key(F8, true);
  std::this_thread::sleep_for(500ms);  // a hold, not a tap: its length is part of the test
  auto release = clock_type::now();
  key(F8, false);
  auto stopped = wait_for("recording-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(rec.named("recording-started").size(), 1u);
  // Through the new hook, not the 25-poll fallback.
  EXPECT_LE(ms_between(release, stopped[0].at), 12 + slack_ms);
}

TEST_F(HotkeyDesktop, FailedSetHotkeyKeepsThePreviousOneWorking) {
  // Another program holds Ctrl+Alt+K.
  auto other = qbk::platform::shortcut_registrar::create([](qbk::platform::shortcut_event) {});
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->register_shortcut(0x4B, 1 | 4).has_value());

  auto r = hk::set_hotkey("Ctrl+Alt+K");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Failed to register hotkey 'Ctrl+Alt+K': the key combination is already grabbed by another program");
  EXPECT_EQ(hk::get_hotkey().value_or(""), "F8");

  auto parse = hk::set_hotkey("Ctrl+Foo");
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().message, "Unknown key: 'FOO'");

  key(F8, true);
  std::this_thread::sleep_for(300ms);  // a hold, not a tap: its length is part of the test
  key(F8, false);
  EXPECT_EQ(wait_for("recording-stopped").size(), 1u);
  EXPECT_EQ(rec.named("recording-started").size(), 1u);
}

TEST_F(HotkeyDesktop, ReleaseAfterTheAutomaticStopSendsNoSecondStop) {
  key(F8, true);
  ASSERT_EQ(wait_for("recording-started").size(), 1u);
  std::this_thread::sleep_for(300ms);  // a hold well past the judging delay
  // The recording's own 120 s stop fires while the key is still held.
  EXPECT_TRUE(hk::end_hold_for_auto_stop());
  EXPECT_FALSE(hk::end_hold_for_auto_stop());
  std::this_thread::sleep_for(100ms);  // the key stays held a while after the automatic stop
  key(F8, true);  // a repeat while still held starts nothing
  std::this_thread::sleep_for(100ms);  // held on after the repeat
  key(F8, false);
  std::this_thread::sleep_for(300ms);  // no stop within 300 ms is what is tested
  EXPECT_TRUE(rec.named("recording-stopped").empty());
  EXPECT_EQ(rec.named("recording-started").size(), 1u);
  {
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.indicator, (std::vector<bool>{true, false}));
  }
  // The next press is a new dictation.
  key(F8, true);
  std::this_thread::sleep_for(250ms);  // a hold, not a tap: its length is part of the test
  key(F8, false);
  EXPECT_EQ(wait_for("recording-stopped").size(), 1u);
  EXPECT_EQ(rec.named("recording-started").size(), 2u);
}

TEST_F(HotkeyDesktop, WorksWithCapsLockAndNumLockOn) {
  // Both change the modifier state of every key press; the grab covers them.
  ASSERT_TRUE(hk::set_hotkey("Ctrl+Shift+D").has_value());
  ASSERT_EQ(std::system("xdotool key Caps_Lock key Num_Lock"), 0);
  key(LCTRL, true);
  key(LSHIFT, true);
  key(D, true);
  std::this_thread::sleep_for(300ms);  // a hold, not a tap: its length is part of the test
  key(D, false);
  key(LSHIFT, false);
  key(LCTRL, false);
  EXPECT_EQ(wait_for("recording-stopped").size(), 1u);
  EXPECT_EQ(rec.named("recording-started").size(), 1u);
  ASSERT_EQ(std::system("xdotool key Caps_Lock key Num_Lock"), 0);
}

TEST_F(HotkeyDesktop, FollowsAKeyboardLayoutChange) {
  // Under French AZERTY the Q key sits where US QWERTY has A: the grab must
  // move to the key that types Q now.
  constexpr std::uint32_t Q = 0x51;
  ASSERT_TRUE(hk::set_hotkey("Alt+Q").has_value());
  ASSERT_EQ(std::system("setxkbmap fr"), 0);
  std::this_thread::sleep_for(300ms);
  key(LALT, true);
  key(Q, true);  // the test driver looks the key up under the new layout too
  std::this_thread::sleep_for(300ms);  // a hold, not a tap: its length is part of the test
  key(Q, false);
  key(LALT, false);
  EXPECT_EQ(wait_for("recording-stopped").size(), 1u);
  EXPECT_EQ(rec.named("recording-started").size(), 1u);
  ASSERT_EQ(std::system("setxkbmap us"), 0);
  std::this_thread::sleep_for(300ms);
}

TEST_F(HotkeyDesktop, ALetterIsTheKeyThatTypesItInTheActiveLayout) {
  struct row {
    const char* layout;
    const char* hotkey;
    const char* held;   // the place (US name) of the key that types the hotkey's letter
    const char* other;  // the US place of that letter, which must start nothing; null: the same key
  };
  const std::vector<row> rows{
      {"fr", "Ctrl+A", "KeyQ", "KeyA"},   // AZERTY
      {"de", "Ctrl+Z", "KeyY", "KeyZ"},   // QWERTZ
      {"ru", "Ctrl+A", "KeyA", nullptr},  // no Latin letters at all: the letter's US place
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.layout);
    layout_scope layout(r.layout);
    ASSERT_TRUE(layout.ok);
    rec.clear();
    auto set = hk::set_hotkey(r.hotkey);
    ASSERT_TRUE(set.has_value()) << set.error().describe();
    key(LCTRL, true);
    if (r.other) {
      key_at(r.other, true);
      std::this_thread::sleep_for(300ms);  // nothing starts within 300 ms is what is tested
      key_at(r.other, false);
      EXPECT_TRUE(rec.named("recording-started").empty());
    }
    key_at(r.held, true);
    EXPECT_EQ(wait_for("recording-started").size(), 1u);
    std::this_thread::sleep_for(300ms);  // a hold well past the judging delay
    auto release = clock_type::now();
    key_at(r.held, false);
    auto stopped = wait_for("recording-stopped");
    key(LCTRL, false);
    ASSERT_EQ(stopped.size(), 1u);
    // The key hook sees that key as the hotkey's too: its release ends the
    // hold at once, not after the polled safety net.
    EXPECT_LE(ms_between(release, stopped[0].at), 12 + slack_ms);
  }
}

TEST_F(HotkeyDesktop, NotifyOverlayHidesAfterDoneAndError) {
  // Only the exact "done" and "error" ask the shell for the delayed hide.
  for (const char* state : {"Done", "done", "recording", "error"}) hk::notify_overlay(state);
  auto states = wait_for("overlay-state", 4);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].payload, "Done");
  EXPECT_EQ(states[3].payload, "error");
  std::lock_guard lock(rec.m);
  EXPECT_EQ(rec.hide_delays, (std::vector<std::uint64_t>{380, 2100}));
}

}  // namespace
