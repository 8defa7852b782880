// The hotkey system's lifecycle and its registration: start, stop, the
// hotkey in force, and the self-heal.
#include "hotkey/hotkey_system.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "foreground/foreground.hpp"
#include "hotkey/hotkey_internal.hpp"

namespace qbk::hotkey {
namespace {

using common::log_line;

// Adapts the two-argument bridge::emit_event to the one-argument hold_actions::emit: hold events
// carry a name and a null payload.
void emit_null(const char* name) { bridge::emit_event(name, nullptr); }

}  // namespace

// The static is built on the first call, and the language makes that construction thread-safe, so
// it doesn't matter which thread gets here first.
hotkey_runtime& rt() {
  // process-wide: the one global hotkey grab of the display and its hold
  // state; the hotkey commands and app/'s wiring reach it as free functions.
  static hotkey_runtime r;
  return r;
}

hold_state& state() { return rt().state; }

// Order matters here: services and actions are filled first, then the registrar is created, the
// key is grabbed and the handle is published, and only then do the hook and the threads start. A
// failed registration of either shortcut is logged and start-up goes on; a failed registrar or
// thread start is returned.
result<void> init_hotkeys(hotkey_services services) {
  // A second start would replace running threads (std::thread aborts on that).
  if (rt().event_thread.joinable()) return fail("hotkey", "The hotkey system is already running");
  rt().services = std::move(services);
  rt().actions.capture_foreground = foreground::capture_foreground_app;
  // Looks the service up at call time and captures nothing, so an empty set_recording_indicator
  // simply turns the indicator step into a no-op.
  rt().actions.set_indicator = [](bool on) {
    if (rt().services.set_recording_indicator) rt().services.set_recording_indicator(on);
  };
  rt().actions.emit = emit_null;
  rt().actions.show_overlay = show_recording_overlay;
  rt().actions.overlay_processing = overlay_to_processing;
  {
    // shutdown_hotkeys leaves stopping true, so a later start in the same process has to clear it,
    // along with events queued in the previous run.
    std::lock_guard lock(rt().channel_mutex);
    rt().stopping = false;
    rt().channel.clear();
  }
  rt().stop_flag = false;

  // The callback only queues the event and wakes the event thread; the hold steps run there, not
  // on the registrar's thread. The lock is released before the notify so that the woken thread
  // doesn't block on it at once.
  auto registrar = platform::shortcut_registrar::create([](platform::shortcut_event ev) {
    {
      std::lock_guard lock(rt().channel_mutex);
      rt().channel.push_back(ev);
    }
    rt().channel_cv.notify_all();
  });
  if (!registrar) {
    return fail("hotkey", fmt::format("Could not create the hotkey manager: {}", registrar.error().describe()));
  }

  std::string text = rt().services.saved_hotkey ? rt().services.saved_hotkey() : config::read_config().hotkey;
  auto parsed = parse_hotkey(text);
  if (!parsed) {
    log_line(fmt::format("[hotkey] Saved hotkey '{}' is not usable ({}) — using {}", text, parsed.error().message, "F8"));
    text = "F8";
    // Can't fail: "F8" parses to mask 0 and vk 0x77 (0x70 + 8 - 1), so the dereferences below are
    // valid.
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
  // Published before install_key_hook and the threads, so neither starts out with the start-up
  // value 0 as the dictation key.
  rt().state.hotkey_vk = parsed->vk;
  rt().state.hotkey_mods = parsed->mask;

  // A fixed text that parses to mask 4 (mod_alt) and vk 72 ('H'), hence no check before the
  // dereference.
  auto alt_h = parse_hotkey("Alt+H");
  if (auto id = reg.register_shortcut(alt_h->vk, alt_h->mask)) {
    rt().force_answer_id = *id;
    log_line(fmt::format("[hotkey] Alt+H registered for force interview answer (id={})", *id));
  } else {
    // 0 stands for no answer key; dictation works without it.
    rt().force_answer_id = 0;
    log_line(fmt::format("[hotkey] Alt+H registration failed (continuing without): {}", id.error().message));
  }

  {
    std::lock_guard lock(rt().handle_mutex);
    rt().handle.emplace();
    rt().handle->text = text;
    rt().handle->registrar = std::move(*registrar);
    // Recorded even when both attempts failed: a later self-heal tries again.
    rt().handle->registered = *parsed;
  }

  install_key_hook();
  try {
    rt().heartbeat_thread = std::thread(heartbeat_loop);
    rt().event_thread = std::thread(hotkey_event_loop);
  } catch (const std::exception& e) {
    return fail("hotkey", fmt::format("Could not start the hotkey threads: {}", e.what()));
  }
  return {};
}

// Teardown runs from the users of the state to the state itself: threads and watchers first, then
// the hook, then the registrar, and the counters and key tables last.
void shutdown_hotkeys() {
  {
    // Set under channel_mutex so that a waiter that checks it under the same lock can't miss the
    // change and then sleep through the notify below.
    std::lock_guard lock(rt().channel_mutex);
    rt().stopping = true;
  }
  rt().stop_flag = true;
  rt().channel_cv.notify_all();
  rt().wake_cv.notify_all();
  if (rt().event_thread.joinable()) rt().event_thread.join();
  if (rt().heartbeat_thread.joinable()) rt().heartbeat_thread.join();
  // The runtime holds no thread objects for watchers, only their count, so they are polled instead
  // of joined: 200 rounds of 5 ms give 1 s, after which shutdown goes on regardless.
  for (int i = 0; i < 200 && rt().live_watchers.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::unique_ptr<platform::key_hook> hook;
  {
    std::lock_guard lock(rt().hook_mutex);
    // Moved out under the lock and destroyed after it, so that joining the hook thread never
    // happens with hook_mutex held.
    hook = std::move(rt().hook);
  }
  hook.reset();
  std::optional<hotkey_handle> handle;
  {
    std::lock_guard lock(rt().handle_mutex);
    handle = std::move(rt().handle);
    // A moved-from optional still holds a value. Without this reset the handle would look
    // initialized while its registrar pointer is null.
    rt().handle.reset();
  }
  handle.reset();
  rt().force_answer_id = 0;
  rt().state.reset();
  foreground::forget_foreground_app();
}

result<std::string> get_hotkey() {
  std::lock_guard lock(rt().handle_mutex);
  if (!rt().handle) return fail("hotkey", "Hotkey system not initialized");
  return rt().handle->text;
}

// The text is parsed before anything is touched, so a bad one leaves the current hotkey grabbed.
result<void> set_hotkey(std::string_view text) {
  auto parsed = parse_hotkey(text);
  if (!parsed) return fail(parsed.error());
  std::lock_guard lock(rt().handle_mutex);
  if (!rt().handle) return fail("hotkey", "Hotkey system not initialized");
  auto& reg = *rt().handle->registrar;
  // Emptied before the grabs change, so from here on registered names a combination only once its
  // registration has succeeded.
  std::optional<parsed_hotkey> old = std::exchange(rt().handle->registered, std::nullopt);
  if (old) {
    if (auto u = reg.unregister_shortcut(old->vk, old->mask); !u) {
      log_line(fmt::format("[hotkey] Could not unregister old hotkey: {} — continuing anyway", u.error().message));
    }
  }
  auto r = reg.register_shortcut(parsed->vk, parsed->mask);
  if (r) {
    rt().handle->registered = *parsed;
    rt().handle->text = std::string(text);
    rt().state.hotkey_vk = parsed->vk;
    rt().state.hotkey_mods = parsed->mask;
    return {};
  }
  // Without this the old hotkey would stay unregistered while get_hotkey
  // still reports it: the user would have no dictation key until a restart.
  if (old) {
    // text, hotkey_vk and hotkey_mods change only on success, so they still describe the old
    // hotkey and only the grab and registered need restoring.
    if (auto back = reg.register_shortcut(old->vk, old->mask)) {
      rt().handle->registered = old;
      log_line(fmt::format("[hotkey] Kept previous hotkey '{}' after the failed change", rt().handle->text));
    } else {
      log_line(fmt::format("[hotkey] Could not restore previous hotkey '{}': {}", rt().handle->text,
                           back.error().message));
    }
  }
  // Reports the new combination's error, with its code, even when the old one was restored.
  return fail("hotkey", fmt::format("Failed to register hotkey '{}': {}", text, r.error().message), "", r.error().code);
}

void self_heal(std::string_view reason) {
  // fetch_add returns the previous value, so the + 1 gives each call its own number, starting at
  // 1.
  std::uint64_t n = rt().state.self_heal_count.fetch_add(1) + 1;
  log_line(fmt::format("[hotkey] self_heal #{} triggered: {}", n, reason));
  {
    // Covers only the registration; the hook below has its own mutex, and the two are never held
    // together here.
    std::lock_guard lock(rt().handle_mutex);
    if (!rt().handle) {
      log_line("[hotkey] self_heal: HOTKEY_HANDLE empty — skipping re-register");
    } else if (rt().handle->registered) {
      auto& reg = *rt().handle->registrar;
      const auto& combo = *rt().handle->registered;
      (void)reg.unregister_shortcut(combo.vk, combo.mask);
      if (auto r = reg.register_shortcut(combo.vk, combo.mask)) {
        log_line(fmt::format("[hotkey] self_heal: re-registered '{}'", rt().handle->text));
      } else {
        log_line(fmt::format("[hotkey] self_heal: re-register FAILED: {}", r.error().message));
      }
    }
  }
  std::unique_ptr<platform::key_hook> stale;
  {
    std::lock_guard lock(rt().hook_mutex);
    stale = std::move(rt().hook);
  }
  // Marks the gap until the new hook is installed. Meanwhile the polled key state is the rule for
  // ending a hold: 25 up polls at 12 ms, about 300 ms, instead of 75.
  rt().state.hook_alive = false;
  if (stale) {
    stale.reset();  // stops and joins the old hook thread
    log_line("[hotkey] Unhooked stale raw key hook");
  }
  // Runs even when the handle was empty or the registration failed, and only after the old hook is
  // gone, as install_key_hook expects.
  install_key_hook();
}

bool end_hold_for_auto_stop() { return hotkey::end_hold_for_auto_stop(rt().state, rt().actions, now_ms()); }

}  // namespace qbk::hotkey
