// Hold-to-talk: the state a dictation hold shares between the keyboard hook,
// the hotkey event thread and the hold watchers, and the steps that change it.
//
// Everything here is pure over its inputs: time comes in as wall-clock
// milliseconds and the polled key state through a callable, so a test can
// replay a press pattern as a table; the hotkey system (hotkey_system.cpp)
// drives the same steps from real threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace qbk::hotkey {

// Left/right modifier keys and the generic ones, as virtual-key codes.
inline constexpr std::uint32_t vk_shift = 16, vk_control = 17, vk_menu = 18;
inline constexpr std::uint32_t vk_lwin = 91, vk_rwin = 92;
inline constexpr std::uint32_t vk_lshift = 160, vk_rshift = 161, vk_lcontrol = 162, vk_rcontrol = 163;
inline constexpr std::uint32_t vk_lmenu = 164, vk_rmenu = 165;

// The watcher polls this often and judges nothing before first_judge_ms.
inline constexpr std::uint64_t poll_period_ms = 12;
inline constexpr std::uint64_t first_judge_ms = 200;
// Consecutive polls that read the main key as up before the polled state ends
// a hold: with a live hook only as a safety net, without one as the rule.
inline constexpr int safety_net_up_polls = 75;
inline constexpr int fallback_up_polls = 25;

// Kinds in last_hook_event bits 56-63; bit 48 marks an injected event.
inline constexpr std::uint64_t hook_kind_down = 1, hook_kind_up = 2;

// Process-wide; every member is shared without a lock. Times are wall-clock
// ms since the epoch, 0 = never.
struct hold_state {
  std::atomic<bool> recording{false};       // a hold is in progress
  std::atomic<bool> hook_alive{false};      // the key hook is installed and delivering
  std::atomic<std::uint64_t> hook_event_count{0};  // dictation-key hook events in this hold
  std::atomic<std::uint64_t> last_hook_event{0};
  std::atomic<std::uint64_t> last_hook_callback_ms{0};
  std::atomic<std::uint64_t> press_ms{0};    // latest dictation-key press, also ignored ones
  std::atomic<std::uint64_t> release_ms{0};  // latest end of a hold
  std::atomic<std::uint64_t> self_heal_count{0};
  std::atomic<std::uint32_t> hotkey_vk{0};   // virtual-key code of the dictation key
  std::atomic<std::uint32_t> hotkey_mods{0}; // its modifier mask
  std::array<std::atomic<bool>, 256> key_down{};
  std::array<std::atomic<std::uint64_t>, 256> key_release_ms{};

  // Back to the start-up values (tests; the app never resets).
  void reset();
};

// hook thread. One key event seen by the low-level hook. Injected events (our
// own keystrokes) are counted for the dictation key but never change the key
// tables, so they neither end nor extend a hold. Takes no lock, allocates nothing.
void on_hook_key(hold_state& s, std::uint32_t vk, bool down, bool injected, std::uint32_t flags,
                 std::uint64_t now);

// any thread. True when the main key went up after start and is still up, or
// when a required modifier was let go after start and none of its keys is down.
bool is_hotkey_released(const hold_state& s, std::uint32_t vk, std::uint32_t mask, std::uint64_t start);

// What the side of a hold that is not state does: tray, events, overlay,
// foreground window. Each may fail silently; none can stop a hold.
struct hold_actions {
  std::function<void()> capture_foreground;
  std::function<void(bool)> set_indicator;
  std::function<void(const char* event)> emit;  // "recording-started" / "recording-stopped"
  std::function<void()> show_overlay;           // overlay shown, "overlay-state" "recording"
  std::function<void()> overlay_processing;     // "overlay-state" "processing" when visible
};

// hotkey event thread. A press of the dictation combination. Returns the
// hold's start time when it started a hold, 0 when a hold was already running
// (auto-repeat, a second press). now() is read again after the overlay was
// shown: that later time is the hold's start.
std::uint64_t start_hold(hold_state& s, const hold_actions& act, const std::function<std::uint64_t()>& now);

// any thread. Ends the running hold once: indicator off, "recording-stopped",
// overlay to processing. False when no hold was running.
bool stop_hold(hold_state& s, const hold_actions& act, std::uint64_t now);

// any thread. The recording's own 120 s automatic stop, which emits its own
// "recording-stopped": ends the hold without a second event, so letting go of
// the key afterwards does not stop (and fail) a dictation that is already over.
// Indicator off; no event, no overlay state. False when no hold was running.
bool end_hold_for_auto_stop(hold_state& s, const hold_actions& act, std::uint64_t now);

// The local state of one hold watcher.
struct watcher {
  std::uint32_t vk = 0;
  std::uint32_t mask = 0;
  std::uint64_t start = 0;
  std::uint64_t last_seen_count = 0;
  int up_polls = 0;
};

enum class poll_result {
  keep_polling,
  left,        // the hold was ended elsewhere (or vk is 0)
  released,    // the hook saw the key or a required modifier go up
  safety_net,  // the polled state read up for safety_net_up_polls polls
  fallback,    // no hook, and the polled state read up for fallback_up_polls polls
};

// hold watcher thread. One poll, made poll_period_ms after the previous one.
// key_is_down: the polled state of a virtual key. On released/safety_net/
// fallback the caller ends the hold with stop_hold.
poll_result watcher_poll(hold_state& s, watcher& w, std::uint64_t now,
                         const std::function<bool(std::uint32_t vk)>& key_is_down);

// any thread. Wall-clock ms since the epoch (0 before it).
std::uint64_t now_ms();

}  // namespace qbk::hotkey
