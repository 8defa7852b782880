// The hotkey system's threads: the key hook, the hotkey event thread, one
// watcher per hold and the heartbeat.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "common/log.hpp"
#include "hotkey/hotkey_internal.hpp"

namespace qbk::hotkey {
namespace {

using common::log_line;

bool is_modifier_vk(std::uint32_t vk) {
  return vk == vk_lcontrol || vk == vk_rcontrol || vk == vk_lshift || vk == vk_rshift || vk == vk_lmenu ||
         vk == vk_rmenu || vk == vk_lwin || vk == vk_rwin;
}

void watch_hold(std::uint32_t vk, std::uint32_t mask, std::uint64_t start) {
  watcher w{vk, mask, start};
  // Kept across polls: a wake that comes while a poll runs makes the next
  // wait return at once.
  std::uint64_t seen = rt().wake_seq.load();
  for (;;) {
    {
      std::unique_lock lock(rt().wake_mutex);
      rt().wake_cv.wait_for(lock, std::chrono::milliseconds(poll_period_ms),
                       [&] { return rt().wake_seq.load() != seen || rt().stop_flag.load(); });
      seen = rt().wake_seq.load();
    }
    if (rt().stop_flag.load()) break;
    poll_result r = watcher_poll(rt().state, w, now_ms(), platform::key_is_down);
    if (r == poll_result::keep_polling) continue;
    if (r != poll_result::left) stop_hold(rt().state, rt().actions, now_ms());
    break;
  }
  rt().live_watchers.fetch_sub(1);
}

std::string since(std::uint64_t now, std::uint64_t stamp) {
  if (stamp == 0) return "never";
  return fmt::format("{}s", now > stamp ? (now - stamp) / 1000 : 0);
}

}  // namespace

void install_key_hook() {
  auto hook = platform::key_hook::start(
      [](const platform::key_hook_event& ev) {
        on_hook_key(rt().state, ev.vk, ev.down, ev.injected, ev.flags, now_ms());
        if (!ev.down && !ev.injected && rt().state.recording.load() &&
            (ev.vk == rt().state.hotkey_vk.load() || is_modifier_vk(ev.vk))) {
          rt().wake_seq.fetch_add(1);
          rt().wake_cv.notify_all();
        }
      },
      [] {
        rt().state.hook_alive = false;
        log_line("[hotkey] raw key hook thread exited");
      });
  if (!hook) {
    log_line(fmt::format("[hotkey] Failed to install raw key hook ({}) — falling back to polled key state",
                         hook.error().describe()));
    return;
  }
  {
    std::lock_guard lock(rt().hook_mutex);
    rt().hook = std::move(*hook);
  }
  rt().state.hook_alive = true;
  log_line("[hotkey] raw key hook installed successfully");
}

void hotkey_event_loop() {
  for (;;) {
    platform::shortcut_event ev;
    {
      std::unique_lock lock(rt().channel_mutex);
      rt().channel_cv.wait(lock, [] { return rt().stopping || !rt().channel.empty(); });
      if (rt().stopping) return;
      ev = rt().channel.front();
      rt().channel.pop_front();
    }
    if (!ev.pressed) continue;
    std::uint32_t fid = rt().force_answer_id.load();
    // std::thread reports a thread it cannot start by throwing; without a
    // thread the loop cannot do its work, so it ends, as it would on Windows.
    try {
      if (fid != 0 && fid == ev.id) {
        // On this thread, which shutdown_hotkeys joins: the service returns
        // at once and its owner counts the answer's work.
        if (rt().services.force_answer) rt().services.force_answer();
        continue;
      }
      std::uint64_t start = start_hold(rt().state, rt().actions, now_ms);
      if (!start) continue;  // a hold is in progress
      rt().live_watchers.fetch_add(1);
      try {
        std::thread(watch_hold, rt().state.hotkey_vk.load(), rt().state.hotkey_mods.load(), start).detach();
      } catch (...) {
        rt().live_watchers.fetch_sub(1);
        // Nobody would end this hold: end it now rather than leave it running.
        stop_hold(rt().state, rt().actions, now_ms());
        throw;
      }
    } catch (const std::exception& e) {
      log_line(fmt::format("[hotkey] could not start a thread, hotkey event thread ends: {}", e.what()));
      return;
    }
  }
}

void heartbeat_loop() {
  for (;;) {
    {
      std::unique_lock lock(rt().channel_mutex);
      if (rt().channel_cv.wait_for(lock, std::chrono::seconds(30), [] { return rt().stopping; })) return;
    }
    std::uint64_t now = now_ms();
    log_line(fmt::format(
        "[heartbeat] hook_installed={} since_hook_cb={} since_press={} since_release={} vk=0x{:02X} recording={} "
        "self_heals={} fg_hwnd=0x{:X}",
        rt().state.hook_alive.load(), since(now, rt().state.last_hook_callback_ms.load()), since(now, rt().state.press_ms.load()),
        since(now, rt().state.release_ms.load()), rt().state.hotkey_vk.load(), rt().state.recording.load(),
        rt().state.self_heal_count.load(), platform::foreground_window()));
  }
}

}  // namespace qbk::hotkey
