// The running hotkey system: the registered dictation hotkey and the answer
// key Alt+H, the key hook, the hotkey event thread, the hold watchers, the
// heartbeat and the self-heal; plus the overlay's state changes. The
// foreground application remembered at each hold is src/foreground's.
//
// Threads: one hotkey event thread, one key hook thread (replaced by a
// self-heal), one heartbeat thread, one short-lived watcher per hold.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "hotkey/hold.hpp"
#include "hotkey/overlay.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::hotkey {

struct hotkey_services {
  // The tray's recording look on or off; called from hotkey threads.
  std::function<void(bool recording)> set_recording_indicator;
  // The overlay window; each op runs on the ui thread (posted there).
  overlay_ops overlay;
  // Alt+H: the interview copilot answers now. Called on the hotkey event
  // thread (joined by shutdown_hotkeys), so it returns at once: the work
  // goes to a thread its owner counts and stops.
  std::function<void()> force_answer;
  // The saved hotkey text; empty function = the settings' `hotkey`.
  std::function<std::string()> saved_hotkey;
};

// Start-up, once (main's setup wires the tray's indicator and the shell's
// overlay window). Fails only when the registrar cannot be created (no
// display): the caller stops the program with a message.
result<void> init_hotkeys(hotkey_services services);

// Start-up thread, at exit (and tests). Stops and joins the event, heartbeat
// and key hook threads and the registrar's, lets the hold watchers end (up to
// 1 s), and drops the registrations. Whatever could call self_heal (the
// session watcher, the command threads) must have stopped first, or it would
// install a new key hook behind this.
void shutdown_hotkeys();

// Command threads. Error texts are the user-facing sentences.
result<std::string> get_hotkey();
// On a registration failure the previous hotkey is registered again, so what
// get_hotkey answers stays in force, and the failure is returned.
result<void> set_hotkey(std::string_view text);

// any thread. Re-registers the hotkey and replaces the key hook; never fails.
void self_heal(std::string_view reason);

// any thread. The recording's 120 s automatic stop: ends the hold (tray back
// to normal) without a "recording-stopped" of its own, so the caller's
// event is the only one. False when no hotkey hold was running.
bool end_hold_for_auto_stop();

// The hold state (diagnostics and tests).
hold_state& state();

// ---- Overlay ----------------------------------------------------------

// Command thread. Sends the state to the overlay; "done" and "error" hide it
// after 380 ms and 2100 ms.
void notify_overlay(const std::string& overlay_state);

// any thread. set_hotkey, get_hotkey, check_hotkey_conflict, trigger_hotkey_self_heal
// and notify_overlay.
std::vector<bridge::command_declaration> hotkey_commands();

}  // namespace qbk::hotkey
