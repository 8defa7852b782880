// Hotkey text, conflicts, overlay placement and the hold-to-talk state
// machine replayed as tables of press patterns on a simulated clock.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foreground/commands.hpp"
#include "common/log_file.hpp"
#include "hotkey/hold.hpp"
#include "hotkey/hotkey_system.hpp"
#include "hotkey/hotkey_text.hpp"
#include "hotkey/overlay.hpp"
#include "bridge/commands.hpp"
#include "platform/keyboard.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"

namespace {

using namespace qbk::hotkey;

// ---------------------------------------------------------------- parsing

struct parse_case {
  std::string text;
  // The bits are Ctrl 1, Shift 2, Alt 4 and Win 8, so Ctrl+Shift gives 3 and all four together
  // give 15.
  std::uint32_t mask;
  // The key is kept under its layout name, such as KeyD or Digit0, whatever spelling the text
  // used.
  std::string key;
  // Windows virtual-key code of the main key. Modifiers never show up here, just in the mask.
  std::uint32_t vk;
};

// Covers the freedom a typed hotkey has: letter case, white space around the parts, the order of
// the parts and aliases such as Esc or Return. A modifier named twice still sets one bit, so
// "Ctrl+Ctrl+D" gives 1 and not 2, which an adding parser would produce.
TEST(HotkeyText, ParsesTheVocabulary) {
  const std::vector<parse_case> cases{
      {"ctrl+shift+d", 3, "KeyD", 0x44},
      {"Ctrl + Shift + D", 3, "KeyD", 0x44},
      {"Ctrl+\u00a0D\u3000", 1, "KeyD", 0x44},  // no-break and ideographic spaces are white space too
      {"CONTROL+SHIFT+d", 3, "KeyD", 0x44},
      {"D+Shift+Ctrl", 3, "KeyD", 0x44},
      {"Ctrl+Ctrl+D", 1, "KeyD", 0x44},
      {"F8", 0, "F8", 0x77},
      {"f1", 0, "F1", 0x70},
      {"F12", 0, "F12", 0x7B},
      {"Win+Space", 8, "Space", 0x20},
      {"Meta+A", 8, "KeyA", 0x41},
      {"Super+A", 8, "KeyA", 0x41},
      {"Alt+H", 4, "KeyH", 0x48},
      {"Ctrl+0", 1, "Digit0", 0x30},
      {"Alt+-", 4, "Minus", 0xBD},
      {"Alt+minus", 4, "Minus", 0xBD},
      {"Alt+=", 4, "Equal", 0xBB},
      {"Alt+Equal", 4, "Equal", 0xBB},
      {"Return", 0, "Enter", 0x0D},
      {"enter", 0, "Enter", 0x0D},
      {"Esc", 0, "Escape", 0x1B},
      {"Shift+`", 2, "Backquote", 0xC0},
      {"Ctrl+\\", 1, "Backslash", 0xDC},
      {"Ctrl+[", 1, "BracketLeft", 0xDB},
      {"Ctrl+]", 1, "BracketRight", 0xDD},
      {"Ctrl+,", 1, "Comma", 0xBC},
      {"Ctrl+.", 1, "Period", 0xBE},
      {"Ctrl+'", 1, "Quote", 0xDE},
      {"Ctrl+;", 1, "Semicolon", 0xBA},
      {"Ctrl+/", 1, "Slash", 0xBF},
      {"Alt+Backspace", 4, "Backspace", 0x08},
      {"Alt+Tab", 4, "Tab", 0x09},
      {"PageUp", 0, "PageUp", 0x21},
      {"pagedown", 0, "PageDown", 0x22},
      {"End", 0, "End", 0x23},
      {"Home", 0, "Home", 0x24},
      {"Left", 0, "ArrowLeft", 0x25},
      {"Up", 0, "ArrowUp", 0x26},
      {"Right", 0, "ArrowRight", 0x27},
      {"Down", 0, "ArrowDown", 0x28},
      {"Ins", 0, "Insert", 0x2D},
      {"Insert", 0, "Insert", 0x2D},
      {"Del", 0, "Delete", 0x2E},
      {"Delete", 0, "Delete", 0x2E},
      {"Ctrl+Alt+Shift+Win+Z", 15, "KeyZ", 0x5A},
      {"Ctrl+C ", 1, "KeyC", 0x43},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_hotkey(c.text);
    // Reading through r below is valid just when a value is there, hence the assertion that leaves
    // the test instead of an expectation that goes on.
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->mask, c.mask);
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->vk, c.vk);
    // The parser and code_to_vk must agree on the code of each key, otherwise a hotkey stored by
    // name would come back as another key.
    EXPECT_EQ(code_to_vk(r->key), c.vk);
  }
}

// The parts are judged from left to right and the first fault wins. "A+Foo" complains about a
// second key before Foo is looked up, while "Foo+A" stops at Foo. An unknown key is quoted in
// upper case by Unicode rules, so ß turns into SS; the other two messages quote the whole text as
// typed. "Ctrl++" splits into empty parts, so the plus sign cannot name a key.
TEST(HotkeyText, ParseErrorsNameTheFirstFault) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Ctrl+", "Unknown key: ''"},
      {"", "Unknown key: ''"},
      {"Ctrl+Shift", "No key code in 'Ctrl+Shift'"},
      {"A+B", "Multiple key codes in 'A+B'"},
      {"A+Foo", "Multiple key codes in 'A+Foo'"},
      {"Foo+A", "Unknown key: 'FOO'"},
      {"Alt+F13", "Unknown key: 'F13'"},
      {"ctrl+pause", "Unknown key: 'PAUSE'"},
      {"F0", "Unknown key: 'F0'"},
      {"F01", "Unknown key: 'F01'"},
      {"Ctrl++", "Unknown key: ''"},
      {"Shift+Control", "No key code in 'Shift+Control'"},
      {"Ctrl+ß", "Unknown key: 'SS'"},
      {"Ctrl+é", "Unknown key: 'É'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = parse_hotkey(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, message);
  }
}

// Zero and the empty string stand for "no such key", so callers must test for them. A modifier
// such as ShiftLeft has no entry either, because it cannot be the main key.
TEST(HotkeyText, CodeToVkAnswersZeroOutsideTheTable) {
  EXPECT_EQ(code_to_vk("F13"), 0u);
  EXPECT_EQ(code_to_vk("Numpad1"), 0u);
  EXPECT_EQ(code_to_vk("ShiftLeft"), 0u);
  EXPECT_EQ(code_to_vk(""), 0u);
  EXPECT_EQ(vk_to_code(0x77), "F8");
  EXPECT_EQ(vk_to_code(0xFF), "");
}

// Compares the parsed hotkeys, not the texts, because the spelling may change on the way: "Return"
// and "Enter" are one key and come out as one text.
TEST(HotkeyText, FormatParsesBackToTheSameHotkey) {
  for (std::string text : {"ctrl+shift+d", "F8", "win+space", "alt+-", "Shift+`", "Ctrl+\\", "ctrl+;",
                           "Ctrl+Alt+Shift+Win+Down", "Return", "Alt+=", "Ctrl+,", "Ctrl+.", "Ctrl+'", "Ctrl+/"}) {
    SCOPED_TRACE(text);
    auto p = parse_hotkey(text);
    ASSERT_TRUE(p.has_value());
    auto again = parse_hotkey(format_hotkey(*p));
    ASSERT_TRUE(again.has_value()) << format_hotkey(*p);
    EXPECT_EQ(*again, *p);
  }
  // Pins the written form itself: Ctrl stands before Shift whatever order was typed, and KeyD is
  // shown as plain D.
  EXPECT_EQ(format_hotkey(*parse_hotkey("shift+ctrl+d")), "Ctrl+Shift+D");
}

// ---------------------------------------------------------------- conflicts

TEST(HotkeyText, ConflictWarnings) {
  // The warning goes by the text as typed, with letter case ignored, and not by the parsed hotkey.
  // So "super+a" is warned about and "Meta+A" is not, though both parse to mask 8 and KeyA.
  // Likewise "Shift+Ctrl+M" gets no warning although "Ctrl+Shift+M" does, and "Pause" gets one
  // although the parser does not know it. The common-shortcut and function-key messages repeat the
  // user's spelling; the Teams ones use a fixed one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"ctrl+c", "ctrl+c is used by most apps and will conflict."},
      {"Ctrl+Shift+Esc", "Ctrl+Shift+Esc is used by most apps and will conflict."},
      {"CTRL+ALT+DELETE", "CTRL+ALT+DELETE is used by most apps and will conflict."},
      {"Win+F8", "Windows key combinations are reserved by Windows."},
      {"super+a", "Windows key combinations are reserved by Windows."},
      {"Meta+A", std::nullopt},
      {"F8", std::nullopt},
      {"F1", "F1 may conflict with system or app functions."},
      {"Pause", "Pause may conflict with system or app functions."},
      {"printscreen", "printscreen may conflict with system or app functions."},
      {"Ctrl+C ", std::nullopt},
      {"Shift+Ctrl+M", std::nullopt},
      {"ctrl+shift+o", "Ctrl+Shift+O is Microsoft Teams' video toggle — it may already be registered by Teams."},
      {"Ctrl+Shift+M",
       "Ctrl+Shift+M is Microsoft Teams' mute shortcut — it may already be registered by Teams and fail to save."},
      {"Ctrl+Shift+D", std::nullopt},
  };
  for (const auto& [text, warning] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(check_hotkey_conflict(text), warning);
  }
}

// ---------------------------------------------------------------- overlay placement

qbk::platform::monitor mon(int x, int y, int w, int h, double scale, bool primary) {
  qbk::platform::monitor m;
  m.geometry = {x, y, w, h};
  // The work area ends 40 px above the screen edge, as with a task bar, so a placement taken from
  // it would show up: 1080p would give y 908 instead of the expected 948.
  m.work_area = {x, y, w, h - 40};
  m.scale = scale;
  m.primary = primary;
  return m;
}

// The overlay state comes from a page; a line break in it must not start a
// forged line in the log.
TEST(OverlayLog, PageStateIsEscaped) {
  // The temporary data home has to exist before the log is reset and written, because the log is
  // read back from its program directory.
  qbk::test::scoped_data_home home;
  qbk::common::reset_log_file_for_testing();
  qbk::hotkey::notify_overlay("done\r\n[2026-01-01 00:00:00.000] [auth] forged");
  const std::string log = qbk::test::read_file(home.program_dir() / "debug.log");
  qbk::common::reset_log_file_for_testing();
  // The break must appear as the visible characters \r\n inside one entry. The check after it
  // looks for a true line feed in front of the forged stamp, which is what would make the text
  // pass as an entry of its own.
  EXPECT_NE(log.find("[overlay] notify_overlay state=done\\r\\n[2026-01-01 00:00:00.000] [auth] forged\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n[2026-01-01"), std::string::npos) << log;
}

// The position is the top-left corner in physical pixels. The base size of 216 x 52 and the gap of
// 80 are multiplied by the monitor's scale. At 1.5 on 2880x1620 the window is 324 x 78 and the gap
// 120, so x is (2880 - 324) / 2 = 1278 and y is 1620 - 78 - 120 = 1422. The monitor's own origin
// is then added, and it may be negative.
TEST(OverlayPlacement, BottomCentreOfThePrimaryMonitor) {
  struct row {
    const char* name;
    std::vector<qbk::platform::monitor> monitors;
    // Used when no monitor in the list is primary; with neither, there is no position at all and
    // the answer is nullopt.
    std::optional<qbk::platform::monitor> fallback;
    std::optional<point> expected;
  };
  const std::vector<row> rows{
      {"1080p at 1.0", {mon(0, 0, 1920, 1080, 1.0, true)}, std::nullopt, point{852, 948}},
      {"2880x1620 at 1.5", {mon(0, 0, 2880, 1620, 1.5, true)}, std::nullopt, point{1278, 1422}},
      {"1440p at 1.25", {mon(0, 0, 2560, 1440, 1.25, true)}, std::nullopt, point{1145, 1275}},
      {"primary on the right",
       {mon(0, 0, 1920, 1080, 1.0, false), mon(1920, 0, 1920, 1080, 1.0, true)},
       std::nullopt,
       point{2772, 948}},
      {"primary left of the origin",
       {mon(0, 0, 1920, 1080, 1.0, false), mon(-1280, -200, 1280, 1024, 1.0, true)},
       std::nullopt,
       point{-748, 692}},
      {"odd width truncates", {mon(0, 0, 1365, 767, 1.0, true)}, std::nullopt, point{574, 635}},
      {"no primary: the overlay's monitor", {mon(0, 0, 1920, 1080, 1.0, false)},
       mon(1920, 0, 1280, 720, 2.0, false), point{2344, 456}},
      {"nothing known", {}, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(overlay_position(r.monitors, r.fallback), r.expected);
  }
}

// The scale is held between 1 and 4: 0.8 keeps the base size and 9.0 gives 864 x 208. Fractions
// round up so that enlarged text still fits: 52 x 1.1 = 57.2 becomes 58. A scale that is not a
// number falls back to the base size.
TEST(OverlayPlacement, TheWindowGrowsWithTheTextScale) {
  struct row {
    double text_scale;
    overlay_size size;
  };
  const std::vector<row> rows{
      {1.0, {216, 52}}, {0.8, {216, 52}},   {1.25, {270, 65}},  {1.5, {324, 78}},
      {1.1, {238, 58}}, {9.0, {864, 208}},  {std::nan(""), {216, 52}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text_scale);
    EXPECT_EQ(overlay_size_at(r.text_scale), r.size);
  }
  // Still centred 80 px above the bottom: 1080p at 1.0 and at 2.0.
  EXPECT_EQ(overlay_position({mon(0, 0, 1920, 1080, 1.0, true)}, std::nullopt, {324, 78}), (point{798, 922}));
  // Both the enlarged window and the gap follow the monitor's scale: 324 x 78 becomes 648 x 156
  // and 80 becomes 160, so y is 2160 - 156 - 160 = 1844.
  EXPECT_EQ(overlay_position({mon(0, 0, 3840, 2160, 2.0, true)}, std::nullopt, {324, 78}), (point{1596, 1844}));
}

// Unlike overlay_size_at this rounds down, so 52 x 1.1 gives 57 here and 58 there. Results beyond
// the int range stop at its maximum and NaN gives 0, since C++ leaves a direct conversion of such
// values undefined.
TEST(OverlayPlacement, ScaledLengthTruncatesAndSaturates) {
  EXPECT_EQ(scaled_length(216, 1.25), 270);
  EXPECT_EQ(scaled_length(52, 1.25), 65);
  EXPECT_EQ(scaled_length(52, 1.1), 57);
  EXPECT_EQ(scaled_length(216, 1e12), 2147483647);
  EXPECT_EQ(scaled_length(216, std::nan("")), 0);
}

// ---------------------------------------------------------------- hold-to-talk

// A key event of the pattern; injected = our own keystroke.
struct key_ev {
  // Milliseconds on the simulated clock, which starts at 0.
  std::uint64_t t;
  std::uint32_t vk;
  bool down;
  bool injected = false;
};

// One observed effect, stamped with the simulated time at which it happened.
struct seen {
  std::string name;
  std::uint64_t t;
};

constexpr std::uint32_t F8 = 0x77, D = 0x44, H = 0x48, V = 0x56;

// Replays a press pattern 1 ms at a time the way the X11 side delivers it:
// the hook sees every event, the registrar reports a press of the combination
// only when its main key goes down (not on repeats) with its modifiers held;
// Alt+H goes to the answer key. Watchers poll every 12 ms.
struct simulation {
  std::uint32_t vk = F8;
  std::uint32_t mask = 0;
  std::vector<key_ev> events;
  // Added to the clock while start_hold runs, so the watcher starts that much later than the
  // press.
  std::uint64_t overlay_ms = 0;      // time spent showing the overlay
  // The value ~0 means "never", because the clock stops at end long before it.
  std::uint64_t hook_dead_from = ~0ull, hook_back_at = ~0ull;  // a self-heal
  std::uint64_t auto_stop_at = ~0ull;  // the recording's 120 s stop, scaled down
  std::uint64_t end = 3000;

  // Within one tick the order is hook state, automatic stop, key events, then polls, so a poll
  // sees the keys as they stand after that tick's events. The callbacks share t by reference and
  // stamp their entries with the current time.
  std::vector<seen> run() {
    hold_state s;
    s.hotkey_vk = vk;
    s.hotkey_mods = mask;
    s.hook_alive = true;
    std::vector<seen> out;
    std::uint64_t t = 0;
    // What a poll of the keyboard would report. Injected events change it too, so it can disagree
    // with the fingers of the user.
    std::map<std::uint32_t, bool> physical;
    hold_actions act;
    act.emit = [&](const char* name) { out.push_back({name, t}); };
    act.show_overlay = [&] { t += overlay_ms; };
    std::vector<watcher> watchers;
    std::vector<std::uint64_t> next_poll;
    auto held = [&](std::uint32_t k) { return physical.count(k) && physical[k]; };
    for (t = 0; t <= end; ++t) {
      if (t == hook_dead_from) s.hook_alive = false;
      if (t == hook_back_at) s.hook_alive = true;
      if (t == auto_stop_at && end_hold_for_auto_stop(s, act, t)) out.push_back({"auto-stop", t});
      for (const auto& e : events) {
        // The whole list is scanned on each tick, so events need not be sorted by time; those with
        // the same time run in list order.
        if (e.t != t) continue;
        // Has to be worked out before the new state is stored below, or each press would look like
        // a repeat of itself.
        bool repeat = e.down && held(e.vk);
        physical[e.vk] = e.down;
        // The hook gets the event first, repeats and injected ones included, so the hold state is
        // up to date before a press is reported.
        if (s.hook_alive) on_hook_key(s, e.vk, e.down, e.injected, 0, t);
        if (!e.down || repeat || e.injected) continue;
        bool alt = held(vk_lmenu) || held(vk_rmenu);
        // Alt+H belongs to the answer key unless it is the configured hotkey itself, in which case
        // it goes on to the hold.
        if (e.vk == H && alt && !(vk == H && mask == mod_alt)) {
          out.push_back({"force-answer", t});
          continue;
        }
        // Either side of a modifier will do. Extra modifiers that the mask does not ask for do not
        // stop the press.
        bool mods_ok = (!(mask & mod_ctrl) || held(vk_lcontrol) || held(vk_rcontrol)) &&
                       (!(mask & mod_shift) || held(vk_lshift) || held(vk_rshift)) && (!(mask & mod_alt) || alt);
        if (e.vk != vk || !mods_ok) continue;
        std::uint64_t press = t;
        // Zero means that no hold was started and no watcher is needed. Rows that press at time 0
        // and expect a stop rely on a non-zero answer even when the clock reads 0.
        std::uint64_t start = start_hold(s, act, [&] { return t; });
        if (start) {
          watchers.push_back(watcher{vk, mask, start});
          // Kept at the same index as its watcher. Neither list ever shrinks, so the indices stay
          // valid.
          next_poll.push_back(start + poll_period_ms);
        }
        // Without this the loop would jump over the ticks the overlay took and lose their events,
        // such as a release at 10 with a 20 ms overlay.
        t = press;  // the overlay time only delays the watcher's start
      }
      for (std::size_t i = 0; i < watchers.size(); ++i) {
        if (next_poll[i] != t) continue;
        // The poll gets the physical key state through held and combines it with what the hook has
        // recorded in s.
        auto r = watcher_poll(s, watchers[i], t, held);
        if (r == poll_result::keep_polling) {
          next_poll[i] = t + poll_period_ms;
          continue;
        }
        // Zero retires the watcher: the clock is past 0 by now, so the comparison above cannot
        // match again.
        next_poll[i] = 0;
        // With left the watcher goes away without ending anything. Other final results end the
        // hold, and stop_hold emits just if one is still running.
        if (r != poll_result::left) stop_hold(s, act, t);
      }
    }
    return out;
  }
};

struct expect_ev {
  std::string name;
  // A range is needed because a stop waits for the next poll, up to 12 ms after its cause.
  std::uint64_t from, to;  // inclusive window
};

std::vector<key_ev> tap(std::uint32_t k, std::uint64_t down, std::uint64_t up, bool injected = false) {
  return {{down, k, true, injected}, {up, k, false, injected}};
}

// Joins the lists without sorting, which run() allows; parts that share a time act in the order
// given here.
std::vector<key_ev> join(std::initializer_list<std::vector<key_ev>> parts) {
  std::vector<key_ev> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Key-down events alone, the way a keyboard repeats a held key; the caller supplies the first
// press and the release. From 500 to 1450 in steps of 33 the last one falls on 1424. A step of 0
// would never end.
std::vector<key_ev> repeats(std::uint32_t k, std::uint64_t from, std::uint64_t to, std::uint64_t every) {
  std::vector<key_ev> r;
  for (std::uint64_t t = from; t <= to; t += every) r.push_back({t, k, true});
  return r;
}

TEST(HoldToTalk, PressPatterns) {
  struct row {
    const char* name;
    simulation sim;
    std::vector<expect_ev> expected;
  };
  std::vector<row> rows;
  {
    // The key is up from 100, yet the stop is due no earlier than 200: polls before that do not
    // count a key as released.
    simulation s;
    s.events = tap(F8, 0, 100);
    rows.push_back({"tap shorter than 200 ms ends at the first judged poll", s,
                    {{"recording-started", 0, 0}, {"recording-stopped", 200, 212}}});
  }
  {
    simulation s;
    s.events = tap(F8, 0, 1500);
    rows.push_back({"long hold ends within one poll of the release", s,
                    {{"recording-started", 0, 0}, {"recording-stopped", 1500, 1512}}});
  }
  {
    // D stays down until 900 and Ctrl until 1000, so the stop at 800 can come just from the
    // missing Shift.
    simulation s;
    s.vk = D;
    s.mask = mod_ctrl | mod_shift;
    s.events = join({tap(vk_lcontrol, 0, 1000), tap(vk_lshift, 5, 800), tap(D, 10, 900)});
    rows.push_back({"Ctrl+Shift+D with Shift let go first", s,
                    {{"recording-started", 10, 10}, {"recording-stopped", 800, 812}}});
  }
  {
    // The modifiers stay down across both presses of D. The second hold gets a watcher of its own,
    // after the first has retired.
    simulation s;
    s.vk = D;
    s.mask = mod_ctrl | mod_shift;
    s.events = join({tap(vk_lcontrol, 0, 1000), tap(vk_lshift, 5, 1000), tap(D, 10, 600), tap(D, 700, 900)});
    rows.push_back({"Ctrl+Shift+D: main key up ends it, a new press starts again", s,
                    {{"recording-started", 10, 10},
                     {"recording-stopped", 600, 612},
                     {"recording-started", 700, 700},
                     {"recording-stopped", 900, 912}}});
  }
  {
    simulation s;
    s.events = join({{{0, F8, true}}, repeats(F8, 500, 1450, 33), {{1500, F8, false}}});
    rows.push_back({"auto-repeat during a hold is ignored", s,
                    {{"recording-started", 0, 0}, {"recording-stopped", 1500, 1512}}});
  }
  {
    // Alt is an extra modifier for F8 and H is not the hotkey, so neither affects the running
    // hold.
    simulation s;
    s.events = join({tap(F8, 0, 1000), tap(vk_lmenu, 400, 500), tap(H, 420, 480)});
    rows.push_back({"Alt+H mid-hold answers and leaves the hold alone", s,
                    {{"recording-started", 0, 0}, {"force-answer", 420, 420}, {"recording-stopped", 1000, 1012}}});
  }
  {
    // The injected releases leave the polled state wrong: Ctrl reads as up from 530 and D from
    // 705, although the user holds both until 1200. The hold survives because the hook tells
    // injected events apart and its record outweighs the poll.
    simulation s;
    s.vk = D;
    s.mask = mod_ctrl | mod_shift;
    s.events = join({tap(vk_lcontrol, 0, 1200), tap(vk_lshift, 0, 1200), tap(D, 10, 1200),
                     tap(vk_lcontrol, 500, 530, true), tap(V, 510, 520, true), tap(F8, 600, 610, true),
                     tap(D, 700, 705, true)});
    rows.push_back({"our own keystrokes during a hold neither end nor extend it", s,
                    {{"recording-started", 10, 10}, {"recording-stopped", 1200, 1212}}});
  }
  {
    // No key changes during the 10 ms without a hook, so the release at 1000 still arrives through
    // it and ends the hold at once.
    simulation s;
    s.events = tap(F8, 0, 1000);
    s.hook_dead_from = 300;
    s.hook_back_at = 310;
    rows.push_back({"after self_heal the new hook ends the hold", s,
                    {{"recording-started", 0, 0}, {"recording-stopped", 1000, 1012}}});
  }
  {
    // With no hook to report the release, one up reading is not enough. Twenty-five in a row, 12
    // ms apart, put the stop near 1000 + 24 x 12 = 1288.
    simulation s;
    s.events = tap(F8, 0, 1000);
    s.hook_dead_from = 300;
    rows.push_back({"hook gone for good: the polled state ends it after 25 up polls", s,
                    {{"recording-started", 0, 0}, {"recording-stopped", 1000 + 24 * 12, 1000 + 26 * 12}}});
  }
  {
    // The release at 10 falls before the watcher's start at 20, so it does not count as the end of
    // this hold. Polls are judged from 20 + 200 = 220, and the 75th up reading comes near 220 + 74
    // x 12 = 1108.
    simulation s;
    s.events = tap(F8, 0, 10);
    s.overlay_ms = 20;
    rows.push_back({"release before the watcher's start: safety net after 75 up polls", s,
                    {{"recording-started", 0, 0}, {"recording-stopped", 220 + 74 * 12, 220 + 76 * 12}}});
  }
  {
    // The key is still down at 1200, so the repeats up to 1950 must not open a new hold and the
    // release at 2000 must not report a second end.
    simulation s;
    s.events = join({{{0, F8, true}}, repeats(F8, 500, 1950, 33), {{2000, F8, false}}});
    s.auto_stop_at = 1200;
    rows.push_back({"automatic stop while held: no second recording-stopped, repeats start nothing", s,
                    {{"recording-started", 0, 0}, {"auto-stop", 1200, 1200}}});
  }
  {
    // F8 is already down at 50 and 300, so run() treats both as repeats: the hook sees them, but
    // start_hold is not called.
    simulation s;
    s.events = join({tap(F8, 0, 1000), {{50, F8, true}}, {{300, F8, true}}});
    rows.push_back({"double press during a hold is ignored", s,
                    {{"recording-started", 0, 0}, {"recording-stopped", 1000, 1012}}});
  }

  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = r.sim.run();
    std::string trace;
    for (const auto& g : got) trace += g.name + "@" + std::to_string(g.t) + " ";
    // The counts must match before the loop below may use one index for both lists.
    ASSERT_EQ(got.size(), r.expected.size()) << trace;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, r.expected[i].name) << trace;
      EXPECT_GE(got[i].t, r.expected[i].from) << trace;
      EXPECT_LE(got[i].t, r.expected[i].to) << trace;
    }
  }
}

// Calls the functions directly, without hook or watcher, to show that a repeated start or stop has
// no second effect. The indicator count goes up by one and down by one, so 0 at the end means the
// calls were paired.
TEST(HoldToTalk, StartAndStopHappenOnceEach) {
  hold_state s;
  s.hotkey_vk = F8;
  int started = 0, stopped = 0, indicator_on = 0;
  hold_actions act;
  act.emit = [&](const char* n) { (std::string(n) == "recording-started" ? started : stopped)++; };
  act.set_indicator = [&](bool on) { indicator_on += on ? 1 : -1; };
  EXPECT_NE(start_hold(s, act, [] { return 1000ull; }), 0u);
  EXPECT_EQ(start_hold(s, act, [] { return 1001ull; }), 0u);
  // The refused second start still records its press time, so this holds 1001 and not 1000.
  EXPECT_EQ(s.press_ms.load(), 1001u);
  EXPECT_TRUE(stop_hold(s, act, 1500));
  EXPECT_FALSE(stop_hold(s, act, 1501));
  EXPECT_FALSE(end_hold_for_auto_stop(s, act, 1502));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(indicator_on, 0);
  // The refused stop at 1501 leaves the release time of the real one in place.
  EXPECT_EQ(s.release_ms.load(), 1500u);
}

// An injected event is counted and recorded but must not touch the per-key tables, otherwise our
// own keystrokes could end a hold. A real press afterwards does change them.
TEST(HoldToTalk, HookCountsInjectedDictationKeyEventsButKeepsTheTables) {
  hold_state s;
  s.hotkey_vk = F8;
  s.recording = true;
  on_hook_key(s, F8, false, true, 0x10, 50);
  EXPECT_EQ(s.hook_event_count.load(), 1u);
  // One word packs the event: the kind from bit 56 up, the injected flag at bit 48 and the value
  // passed as 0x10 in the low bits.
  EXPECT_EQ(s.last_hook_event.load(), (hook_kind_up << 56) | (1ull << 48) | 0x10);
  EXPECT_EQ(s.key_release_ms[F8].load(), 0u);
  on_hook_key(s, F8, true, false, 0, 60);
  EXPECT_TRUE(s.key_down[F8].load());
  EXPECT_EQ(s.last_hook_callback_ms.load(), 60u);
  on_hook_key(s, 300, false, false, 0, 70);  // beyond the tables: ignored safely
}

// ---------------------------------------------------------------- commands

qbk::bridge::command_reply call(std::string_view name, const nlohmann::json& args, std::string_view window = "main") {
  return qbk::test::call(window, name, args);
}

// Without the hotkey system running (no display needed): the answers that
// do not depend on it, through the dispatcher as the page gets them.
TEST(HotkeyCommands, AnswersThroughTheDispatcher) {
  qbk::test::scoped_data_home home;  // the refusals write log lines
  // Must come before the calls below, because the dispatcher finds commands by name.
  qbk::hotkey::register_hotkey_commands();
  using nlohmann::json;
  struct row {
    const char* name;
    json args;
    const char* window;
    bool ok;
    json value;        // when ok
    std::string error; // when not
  };
  // The order of the checks shows in the answers: "A+B" is reported as a parse error even though
  // the system is not running, and the overlay window is turned away from set_hotkey before
  // either. From the overlay, check_hotkey_conflict succeeds with null instead of an error.
  const std::vector<row> rows{
      {"check_hotkey_conflict", {{"key", "ctrl+c"}}, "main", true, "ctrl+c is used by most apps and will conflict.", ""},
      {"check_hotkey_conflict", {{"key", "F8"}}, "main", true, nullptr, ""},
      {"check_hotkey_conflict", {{"key", "ctrl+c"}}, "overlay", true, nullptr, ""},
      {"get_hotkey", json::object(), "main", false, nullptr, "Hotkey system not initialized"},
      {"set_hotkey", {{"key", "A+B"}}, "main", false, nullptr, "Multiple key codes in 'A+B'"},
      {"set_hotkey", {{"key", "F9"}}, "main", false, nullptr, "Hotkey system not initialized"},
      {"set_hotkey", {{"key", "F9"}}, "overlay", false, nullptr, "This action is not available from this window."},
      {"get_last_foreground_app", json::object(), "main", true, nullptr, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + r.args.dump() + " from " + r.window);
    auto got = call(r.name, r.args, r.window);
    EXPECT_EQ(got.ok, r.ok) << got.error;
    if (r.ok) {
      EXPECT_EQ(got.value, r.value);
    } else {
      EXPECT_EQ(got.error, r.error);
    }
  }
}

// The name the style table looks up for the window in front: the
// executable as installed, except that a program run by an interpreter is
// named by its window's class.
TEST(ForegroundProgramName, InterpretersAreNamedByTheirWindowClass) {
  struct row {
    const char* exe;
    const char* wm_class_class;
    const char* want;
  };
  // An interpreter is recognised by its whole name, with a version or a suffix such as -console
  // allowed, so python3.11 matches and pythonista does not. If either name is empty the other one
  // is used.
  for (const auto& r : std::vector<row>{
           {"python3.11", "Terminator", "Terminator"},
           {"python3", "Guake", "Guake"},
           {"java", "jetbrains-idea-ce", "jetbrains-idea-ce"},
           {"perl5.36.0", "Shutter", "Shutter"},
           {"gjs-console", "org.gnome.Weather", "org.gnome.Weather"},
           {"emacs-gtk", "Emacs", "emacs-gtk"},
           {"vim.gtk3", "Gvim", "vim.gtk3"},
           {"gnome-terminal-server", "Gnome-terminal", "gnome-terminal-server"},
           {"soffice.bin", "libreoffice-writer", "soffice.bin"},
           {"python3.11", "", "python3.11"},  // no class to go by
           {"", "firefox-esr", "firefox-esr"},
           {"", "", ""},
           {"pythonista", "P", "pythonista"},  // only the interpreter's own name counts
       }) {
    EXPECT_EQ(qbk::platform::program_name_from(r.exe, r.wm_class_class), r.want) << r.exe << " / " << r.wm_class_class;
  }
}

}  // namespace
