/*
 * Follows a hotkey hold from press to release through atomics in hold_state. on_hook_key records
 * key events, start_hold sets recording, and stop_hold or end_hold_for_auto_stop clears it; each
 * of these three uses a compare-exchange, so of several callers just one runs the side effects.
 * watcher_poll judges whether the keys are up, first by the hook's release times and then by
 * counting polls of the key state. Release times are compared with the start returned by
 * start_hold, so both must come from the same clock.
 */
#include "hotkey/hold.hpp"

#include <chrono>

#include <fmt/format.h>

#include "common/log.hpp"
#include "hotkey/hotkey_text.hpp"

namespace qbk::hotkey {
namespace {

// The keys of each modifier bit.
struct modifier_keys {
  std::uint32_t bit;
  // A key may be reported by its general code or by its left or right one. The 0 in the last row
  // is padding that count keeps out of the loop.
  std::array<std::uint32_t, 3> vks;
  int count;
};
constexpr std::array<modifier_keys, 4> modifiers{{
    {mod_ctrl, {vk_control, vk_lcontrol, vk_rcontrol}, 3},
    {mod_shift, {vk_shift, vk_lshift, vk_rshift}, 3},
    {mod_alt, {vk_menu, vk_lmenu, vk_rmenu}, 3},
    {mod_win, {vk_lwin, vk_rwin, 0}, 2},
}};

// last_hook_event holds the kind from bit 56 up, this mark at bit 48 and the flags in the low
// bits, so one atomic load gives parts of the same event.
constexpr std::uint64_t injected_bit = std::uint64_t{1} << 48;

}  // namespace

void hold_state::reset() {
  recording = false;
  hook_alive = false;
  hook_event_count = 0;
  last_hook_event = 0;
  last_hook_callback_ms = 0;
  press_ms = 0;
  release_ms = 0;
  self_heal_count = 0;
  hotkey_vk = 0;
  hotkey_mods = 0;
  for (auto& k : key_down) k = false;
  for (auto& k : key_release_ms) k = 0;
}

void on_hook_key(hold_state& s, std::uint32_t vk, bool down, bool injected, std::uint32_t flags,
                 std::uint64_t now) {
  s.last_hook_callback_ms.store(now);
  if (vk == s.hotkey_vk.load() && s.recording.load()) {
    std::uint64_t kind = down ? hook_kind_down : hook_kind_up;
    // The event is stored before the count rises, so a poll that sees the new count finds this
    // event or a later one.
    s.last_hook_event.store((kind << 56) | (injected ? injected_bit : 0) | flags);
    s.hook_event_count.fetch_add(1);
  }
  // Injected keys must not change the held state, or typing simulated by a program could look like
  // a release.
  if (injected || vk >= 256) return;
  if (down) {
    s.key_down[vk].store(true);
  } else {
    s.key_down[vk].store(false);
    s.key_release_ms[vk].store(now);
  }
}

// Letting go of one part of the combination is enough. With start 5000, a left Ctrl released at
// 5300 ends the hold, unless right Ctrl is still down; releases at or before 5000 are ignored as
// too old.
bool is_hotkey_released(const hold_state& s, std::uint32_t vk, std::uint32_t mask, std::uint64_t start) {
  if (vk < 256 && s.key_release_ms[vk].load() > start && !s.key_down[vk].load()) return true;
  for (const auto& m : modifiers) {
    if (!(mask & m.bit)) continue;
    bool released_after_start = false;
    bool any_down = false;
    for (int i = 0; i < m.count; ++i) {
      if (s.key_release_ms[m.vks[i]].load() > start) released_after_start = true;
      if (s.key_down[m.vks[i]].load()) any_down = true;
    }
    if (released_after_start && !any_down) return true;
  }
  return false;
}

std::uint64_t start_hold(hold_state& s, const hold_actions& act, const std::function<std::uint64_t()>& now) {
  s.press_ms.store(now());
  bool expected = false;
  if (!s.recording.compare_exchange_strong(expected, true)) return 0;
  // Taken before the overlay appears, so the overlay cannot be remembered as the window in front.
  if (act.capture_foreground) act.capture_foreground();
  if (act.set_indicator) act.set_indicator(true);
  if (act.emit) act.emit("recording-started");
  if (act.show_overlay) act.show_overlay();
  std::uint32_t vk = s.hotkey_vk.load();
  std::uint32_t mods = s.hotkey_mods.load();
  bool hook = s.hook_alive.load();
  // Read after the actions, so a release during them is not later than start; the counted polls in
  // watcher_poll cover that case.
  std::uint64_t start = now();
  common::log_line(fmt::format("[hotkey] Recording started: vk=0x{:02X} mod_mask=0x{:X} hook={}", vk, mods, hook));
  s.hook_event_count.store(0);
  // A start of 0 would read as "no hold started"; the clock is never that early.
  return start == 0 ? 1 : start;
}

bool stop_hold(hold_state& s, const hold_actions& act, std::uint64_t now) {
  bool expected = true;
  if (!s.recording.compare_exchange_strong(expected, false)) return false;
  s.release_ms.store(now);
  common::log_line("[hotkey] stop_recording: emitting recording-stopped");
  if (act.set_indicator) act.set_indicator(false);
  if (act.emit) act.emit("recording-stopped");
  if (act.overlay_processing) act.overlay_processing();
  return true;
}

bool end_hold_for_auto_stop(hold_state& s, const hold_actions& act, std::uint64_t now) {
  bool expected = true;
  if (!s.recording.compare_exchange_strong(expected, false)) return false;
  s.release_ms.store(now);
  common::log_line("[hotkey] automatic stop ended the hold");
  if (act.set_indicator) act.set_indicator(false);
  return true;
}

poll_result watcher_poll(hold_state& s, watcher& w, std::uint64_t now,
                         const std::function<bool(std::uint32_t vk)>& key_is_down) {
  if (w.vk == 0) return poll_result::left;
  if (!s.recording.load()) return poll_result::left;
  if (now < w.start + first_judge_ms) return poll_result::keep_polling;

  bool hook_alive = s.hook_alive.load();
  std::uint64_t count = s.hook_event_count.load();
  if (count != w.last_seen_count) {
    std::uint64_t ev = s.last_hook_event.load();
    std::uint64_t kind = ev >> 56;
    // Auto-repeat downs would flood the log: a DOWN only before any other event.
    if (kind == hook_kind_up || (kind == hook_kind_down && w.last_seen_count == 0)) {
      common::log_line(fmt::format("[hotkey] Hook event #{}: vk=0x{:02X} {} injected={} flags=0x{:X} elapsed={}ms",
                                   count, w.vk, kind == hook_kind_up ? "UP" : "DOWN", (ev & injected_bit) != 0,
                                   ev & 0xFFFFFFFFu, now - w.start));
    }
    w.last_seen_count = count;
  }

  if (hook_alive && is_hotkey_released(s, w.vk, w.mask, w.start)) {
    common::log_line(fmt::format("[hotkey] Release detected: {}ms after start", now - w.start));
    return poll_result::released;
  }

  // A single down reading restarts the count, so the up polls must be consecutive. Without
  // key_is_down each poll counts as up.
  if (key_is_down && key_is_down(w.vk)) {
    w.up_polls = 0;
  } else {
    ++w.up_polls;
  }
  const char* reason = nullptr;
  poll_result r = poll_result::keep_polling;
  // With the hook alive this covers a missed key-up; without it, counted polls are the sole way to
  // notice a release.
  if (hook_alive && w.up_polls >= safety_net_up_polls) {
    reason = "Safety-net";
    r = poll_result::safety_net;
  } else if (!hook_alive && w.up_polls >= fallback_up_polls) {
    reason = "Fallback";
    r = poll_result::fallback;
  }
  if (reason) common::log_line(fmt::format("[hotkey] {} release: {}ms after start", reason, now - w.start));
  return r;
}

std::uint64_t now_ms() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace qbk::hotkey
