#include "hotkey/hotkey_system.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/log.hpp"
#include "hotkey/hotkey_text.hpp"
#include "lib/events.hpp"
#include "platform/keyboard.hpp"
#include "platform/ui_thread.hpp"
#include "platform/windows.hpp"

namespace qbk::hotkey {
namespace {

using config::log_line;

hold_state g_state;

// The registration record: filled by init_hotkeys, changed by set_hotkey and
// self_heal, all under handle_mutex.
struct hotkey_handle {
  std::string text;                                      // the hotkey text in force, as the user gave it
  std::unique_ptr<platform::shortcut_registrar> registrar;
  std::optional<parsed_hotkey> registered;               // the dictation combination now grabbed
};
std::mutex handle_mutex;
std::optional<hotkey_handle> g_handle;  // guarded by handle_mutex

std::atomic<std::uint32_t> force_answer_id{0};

std::mutex hook_mutex;
std::unique_ptr<platform::key_hook> g_hook;  // guarded by hook_mutex

// The registrar's events, handed to the hotkey event thread.
std::mutex channel_mutex;
std::condition_variable channel_cv;
std::deque<platform::shortcut_event> channel;  // guarded by channel_mutex
bool stopping = false;                         // guarded by channel_mutex
std::atomic<bool> stop_flag{false};

std::thread event_thread;
std::thread heartbeat_thread;
std::atomic<int> live_watchers{0};

hotkey_services g_services;  // written by init_hotkeys before any thread starts
hold_actions g_actions;

// The hook wakes the watcher when the dictation key or a modifier goes up, so
// a release is judged at once rather than at the next 12 ms tick. A wake lost
// to a race only costs that tick.
std::mutex wake_mutex;
std::condition_variable wake_cv;
std::atomic<std::uint64_t> wake_seq{0};

bool is_modifier_vk(std::uint32_t vk) {
  return vk == vk_lcontrol || vk == vk_rcontrol || vk == vk_lshift || vk == vk_rshift || vk == vk_lmenu ||
         vk == vk_rmenu || vk == vk_lwin || vk == vk_rwin;
}

std::atomic<platform::window_id> saved_foreground{0};
std::mutex last_app_mutex;
std::string last_foreground_app;  // guarded by last_app_mutex

void emit_null(const char* name) { lib::emit_event(name, nullptr); }

void show_recording_overlay() {
  overlay_ops ops = g_services.overlay;
  platform::post_to_ui([ops] {
    if (!ops.exists || !ops.exists()) {
      log_line("[overlay] ERROR: overlay window not found");
      return;
    }
    if (ops.show_and_place) ops.show_and_place();
    lib::emit_event("overlay-state", "recording");
    bool visible = ops.is_visible && ops.is_visible();
    bool main_hidden = ops.main_hidden && ops.main_hidden();
    log_line(fmt::format("[overlay] Show requested: visible={} main_hidden={}", visible, main_hidden));
  });
}

void overlay_to_processing() {
  overlay_ops ops = g_services.overlay;
  platform::post_to_ui([ops] {
    if (ops.exists && ops.exists() && ops.is_visible && ops.is_visible()) lib::emit_event("overlay-state", "processing");
  });
}

void install_key_hook() {
  auto hook = platform::key_hook::start(
      [](const platform::key_hook_event& ev) {
        on_hook_key(g_state, ev.vk, ev.down, ev.injected, ev.flags, now_ms());
        if (!ev.down && !ev.injected && g_state.recording.load() &&
            (ev.vk == g_state.hotkey_vk.load() || is_modifier_vk(ev.vk))) {
          wake_seq.fetch_add(1);
          wake_cv.notify_all();
        }
      },
      [] {
        g_state.hook_alive = false;
        log_line("[hotkey] raw key hook thread exited");
      });
  if (!hook) {
    log_line(fmt::format("[hotkey] Failed to install raw key hook ({}) — falling back to polled key state",
                         hook.error().describe()));
    return;
  }
  {
    std::lock_guard lock(hook_mutex);
    g_hook = std::move(*hook);
  }
  g_state.hook_alive = true;
  log_line("[hotkey] raw key hook installed successfully");
}

void watch_hold(std::uint32_t vk, std::uint32_t mask, std::uint64_t start) {
  watcher w{vk, mask, start};
  // Kept across polls: a wake that comes while a poll runs makes the next
  // wait return at once.
  std::uint64_t seen = wake_seq.load();
  for (;;) {
    {
      std::unique_lock lock(wake_mutex);
      wake_cv.wait_for(lock, std::chrono::milliseconds(poll_period_ms),
                       [&] { return wake_seq.load() != seen || stop_flag.load(); });
      seen = wake_seq.load();
    }
    if (stop_flag.load()) break;
    poll_result r = watcher_poll(g_state, w, now_ms(), platform::key_is_down);
    if (r == poll_result::keep_polling) continue;
    if (r != poll_result::left) stop_hold(g_state, g_actions, now_ms());
    break;
  }
  live_watchers.fetch_sub(1);
}

void hotkey_event_loop() {
  for (;;) {
    platform::shortcut_event ev;
    {
      std::unique_lock lock(channel_mutex);
      channel_cv.wait(lock, [] { return stopping || !channel.empty(); });
      if (stopping) return;
      ev = channel.front();
      channel.pop_front();
    }
    if (!ev.pressed) continue;
    std::uint32_t fid = force_answer_id.load();
    // std::thread reports a thread it cannot start by throwing; without a
    // thread the loop cannot do its work, so it ends, as it would on Windows.
    try {
      if (fid != 0 && fid == ev.id) {
        if (g_services.force_answer) std::thread(g_services.force_answer).detach();
        continue;
      }
      std::uint64_t start = start_hold(g_state, g_actions, now_ms);
      if (!start) continue;  // a hold is in progress
      live_watchers.fetch_add(1);
      try {
        std::thread(watch_hold, g_state.hotkey_vk.load(), g_state.hotkey_mods.load(), start).detach();
      } catch (...) {
        live_watchers.fetch_sub(1);
        // Nobody would end this hold: end it now rather than leave it running.
        stop_hold(g_state, g_actions, now_ms());
        throw;
      }
    } catch (const std::exception& e) {
      log_line(fmt::format("[hotkey] could not start a thread, hotkey event thread ends: {}", e.what()));
      return;
    }
  }
}

std::string since(std::uint64_t now, std::uint64_t stamp) {
  if (stamp == 0) return "never";
  return fmt::format("{}s", now > stamp ? (now - stamp) / 1000 : 0);
}

void heartbeat_loop() {
  for (;;) {
    {
      std::unique_lock lock(channel_mutex);
      if (channel_cv.wait_for(lock, std::chrono::seconds(30), [] { return stopping; })) return;
    }
    std::uint64_t now = now_ms();
    log_line(fmt::format(
        "[heartbeat] hook_installed={} since_hook_cb={} since_press={} since_release={} vk=0x{:02X} recording={} "
        "self_heals={} fg_hwnd=0x{:X}",
        g_state.hook_alive.load(), since(now, g_state.last_hook_callback_ms.load()), since(now, g_state.press_ms.load()),
        since(now, g_state.release_ms.load()), g_state.hotkey_vk.load(), g_state.recording.load(),
        g_state.self_heal_count.load(), platform::foreground_window()));
  }
}

}  // namespace

hold_state& state() { return g_state; }

result<void> init_hotkeys(hotkey_services services) {
  // A second start would replace running threads (std::thread aborts on that).
  if (event_thread.joinable()) return fail("hotkey", "The hotkey system is already running");
  g_services = std::move(services);
  g_actions.capture_foreground = capture_foreground_app;
  g_actions.set_indicator = [](bool on) {
    if (g_services.set_recording_indicator) g_services.set_recording_indicator(on);
  };
  g_actions.emit = emit_null;
  g_actions.show_overlay = show_recording_overlay;
  g_actions.overlay_processing = overlay_to_processing;
  {
    std::lock_guard lock(channel_mutex);
    stopping = false;
    channel.clear();
  }
  stop_flag = false;

  auto registrar = platform::shortcut_registrar::create([](platform::shortcut_event ev) {
    {
      std::lock_guard lock(channel_mutex);
      channel.push_back(ev);
    }
    channel_cv.notify_all();
  });
  if (!registrar) {
    return fail("hotkey", fmt::format("Could not create the hotkey manager: {}", registrar.error().describe()));
  }

  std::string text = g_services.saved_hotkey ? g_services.saved_hotkey() : config::read_config().hotkey;
  auto parsed = parse_hotkey(text);
  if (!parsed) {
    log_line(fmt::format("[hotkey] Saved hotkey '{}' is not usable ({}) — using {}", text, parsed.error().message, "F8"));
    text = "F8";
    parsed = parse_hotkey(text);
  }
  auto& reg = **registrar;
  auto r = reg.register_shortcut(parsed->vk, parsed->mask);
  if (!r) {
    log_line(fmt::format("[hotkey] Could not register hotkey '{}': {} — retrying after unregister", text,
                         r.error().message));
    (void)reg.unregister_shortcut(parsed->vk, parsed->mask);
    r = reg.register_shortcut(parsed->vk, parsed->mask);
    if (!r) log_line(fmt::format("[hotkey] Retry also failed: {} — hotkey may not work", r.error().message));
  }
  g_state.hotkey_vk = parsed->vk;
  g_state.hotkey_mods = parsed->mask;

  auto alt_h = parse_hotkey("Alt+H");
  if (auto id = reg.register_shortcut(alt_h->vk, alt_h->mask)) {
    force_answer_id = *id;
    log_line(fmt::format("[hotkey] Alt+H registered for force interview answer (id={})", *id));
  } else {
    force_answer_id = 0;
    log_line(fmt::format("[hotkey] Alt+H registration failed (continuing without): {}", id.error().message));
  }

  {
    std::lock_guard lock(handle_mutex);
    g_handle.emplace();
    g_handle->text = text;
    g_handle->registrar = std::move(*registrar);
    // Recorded even when both attempts failed: a later self-heal tries again.
    g_handle->registered = *parsed;
  }

  install_key_hook();
  try {
    heartbeat_thread = std::thread(heartbeat_loop);
    event_thread = std::thread(hotkey_event_loop);
  } catch (const std::exception& e) {
    return fail("hotkey", fmt::format("Could not start the hotkey threads: {}", e.what()));
  }
  return {};
}

void shutdown_hotkeys() {
  {
    std::lock_guard lock(channel_mutex);
    stopping = true;
  }
  stop_flag = true;
  channel_cv.notify_all();
  wake_cv.notify_all();
  if (event_thread.joinable()) event_thread.join();
  if (heartbeat_thread.joinable()) heartbeat_thread.join();
  for (int i = 0; i < 200 && live_watchers.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::unique_ptr<platform::key_hook> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = std::move(g_hook);
  }
  hook.reset();
  std::optional<hotkey_handle> handle;
  {
    std::lock_guard lock(handle_mutex);
    handle = std::move(g_handle);
    g_handle.reset();
  }
  handle.reset();
  force_answer_id = 0;
  g_state.reset();
  saved_foreground = 0;
  std::lock_guard lock(last_app_mutex);
  last_foreground_app.clear();
}

result<std::string> get_hotkey() {
  std::lock_guard lock(handle_mutex);
  if (!g_handle) return fail("hotkey", "Hotkey system not initialized");
  return g_handle->text;
}

result<void> set_hotkey(std::string_view text) {
  auto parsed = parse_hotkey(text);
  if (!parsed) return fail(parsed.error());
  std::lock_guard lock(handle_mutex);
  if (!g_handle) return fail("hotkey", "Hotkey system not initialized");
  auto& reg = *g_handle->registrar;
  std::optional<parsed_hotkey> old = std::exchange(g_handle->registered, std::nullopt);
  if (old) {
    if (auto u = reg.unregister_shortcut(old->vk, old->mask); !u) {
      log_line(fmt::format("[hotkey] Could not unregister old hotkey: {} — continuing anyway", u.error().message));
    }
  }
  auto r = reg.register_shortcut(parsed->vk, parsed->mask);
  if (r) {
    g_handle->registered = *parsed;
    g_handle->text = std::string(text);
    g_state.hotkey_vk = parsed->vk;
    g_state.hotkey_mods = parsed->mask;
    return {};
  }
  // Without this the old hotkey would stay unregistered while get_hotkey
  // still reports it: the user would have no dictation key until a restart.
  if (old) {
    if (auto back = reg.register_shortcut(old->vk, old->mask)) {
      g_handle->registered = old;
      log_line(fmt::format("[hotkey] Kept previous hotkey '{}' after the failed change", g_handle->text));
    } else {
      log_line(fmt::format("[hotkey] Could not restore previous hotkey '{}': {}", g_handle->text,
                           back.error().message));
    }
  }
  return fail("hotkey", fmt::format("Failed to register hotkey '{}': {}", text, r.error().message), "", r.error().code);
}

void self_heal(std::string_view reason) {
  std::uint64_t n = g_state.self_heal_count.fetch_add(1) + 1;
  log_line(fmt::format("[hotkey] self_heal #{} triggered: {}", n, reason));
  {
    std::lock_guard lock(handle_mutex);
    if (!g_handle) {
      log_line("[hotkey] self_heal: HOTKEY_HANDLE empty — skipping re-register");
    } else if (g_handle->registered) {
      auto& reg = *g_handle->registrar;
      const auto& combo = *g_handle->registered;
      (void)reg.unregister_shortcut(combo.vk, combo.mask);
      if (auto r = reg.register_shortcut(combo.vk, combo.mask)) {
        log_line(fmt::format("[hotkey] self_heal: re-registered '{}'", g_handle->text));
      } else {
        log_line(fmt::format("[hotkey] self_heal: re-register FAILED: {}", r.error().message));
      }
    }
  }
  std::unique_ptr<platform::key_hook> stale;
  {
    std::lock_guard lock(hook_mutex);
    stale = std::move(g_hook);
  }
  g_state.hook_alive = false;
  if (stale) {
    stale.reset();  // stops and joins the old hook thread
    log_line("[hotkey] Unhooked stale raw key hook");
  }
  install_key_hook();
}

bool end_hold_for_auto_stop() { return hotkey::end_hold_for_auto_stop(g_state, g_actions, now_ms()); }

void capture_foreground_app() {
  platform::window_id w = platform::foreground_window();
  saved_foreground.exchange(w);
  std::string name = platform::window_program_name(w);
  std::lock_guard lock(last_app_mutex);
  last_foreground_app = std::move(name);
}

bool restore_foreground_window(std::chrono::milliseconds limit) {
  platform::window_id w = saved_foreground.load();
  if (!w) return false;
  if (platform::foreground_window() == w) return true;
  platform::activate_window(w);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (platform::foreground_window() != w && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::optional<std::string> get_last_foreground_app() {
  std::lock_guard lock(last_app_mutex);
  if (last_foreground_app.empty()) return std::nullopt;
  return last_foreground_app;
}

void notify_overlay(const std::string& overlay_state) {
  // The state comes from a page: escaped so it cannot start a line of its own.
  log_line(fmt::format("[overlay] notify_overlay state={}", config::escape_log_text(overlay_state)));
  overlay_ops ops = g_services.overlay;
  platform::post_to_ui([ops, overlay_state] {
    if (!ops.exists || !ops.exists()) return;
    lib::emit_event("overlay-state", overlay_state);
    const std::uint64_t delay = overlay_state == "error" ? 2100 : overlay_state == "done" ? 380 : 0;
    if (delay && ops.hide_after) ops.hide_after(delay);
  });
}

}  // namespace qbk::hotkey
