// What the hotkey system's own files share: its one process-wide state and
// the threads' bodies. Other modules use hotkey_system.hpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hotkey/hold.hpp"
#include "hotkey/hotkey_system.hpp"
#include "hotkey/hotkey_text.hpp"
#include "platform/keyboard.hpp"

namespace qbk::hotkey {

// The registration record: filled by init_hotkeys, changed by set_hotkey and
// self_heal, all under handle_mutex.
struct hotkey_handle {
  std::string text;  // the hotkey text in force, as the user gave it
  std::unique_ptr<platform::shortcut_registrar> registrar;
  std::optional<parsed_hotkey> registered;  // the dictation combination now grabbed
};

// The hotkey system's process-wide state: one per process, reset by
// shutdown_hotkeys.
struct hotkey_runtime {
  hold_state state;

  std::mutex handle_mutex;
  std::optional<hotkey_handle> handle;  // guarded by handle_mutex

  std::atomic<std::uint32_t> force_answer_id{0};

  std::mutex hook_mutex;
  std::unique_ptr<platform::key_hook> hook;  // guarded by hook_mutex

  // The registrar's events, handed to the hotkey event thread.
  std::mutex channel_mutex;
  std::condition_variable channel_cv;
  std::deque<platform::shortcut_event> channel;  // guarded by channel_mutex
  bool stopping = false;                         // guarded by channel_mutex
  std::atomic<bool> stop_flag{false};

  std::thread event_thread;
  std::thread heartbeat_thread;
  std::atomic<int> live_watchers{0};

  hotkey_services services;  // written by init_hotkeys before any thread starts
  hold_actions actions;

  // The hook wakes the watcher when the dictation key or a modifier goes up,
  // so a release is judged at once rather than at the next 12 ms tick. A wake
  // lost to a race only costs that tick.
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  std::atomic<std::uint64_t> wake_seq{0};
};
hotkey_runtime& rt();

// ---- threads (hotkey_threads.cpp) ----
// Replaces nothing: the caller has dropped any previous hook.
void install_key_hook();
// The hotkey event thread's and the heartbeat thread's bodies.
void hotkey_event_loop();
void heartbeat_loop();

// ---- the overlay during a hold (overlay_feedback.cpp) ----
// hotkey threads; the work is posted to the ui thread.
void show_recording_overlay();
void overlay_to_processing();

}  // namespace qbk::hotkey
