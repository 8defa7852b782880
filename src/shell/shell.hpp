// The application shell: starts the web shell with the bridge, the pages'
// scheme and the event sink, creates the fixed windows (`main` and `overlay`
// at start, `copilot` and `oauth_hint` on first use), and holds the
// window operations other subsystems call (stealth, resize of `main`, the
// overlay's delayed hide, placing and parking the sign-in hint).
//
// Lifecycle (src/shell/README.md): start_shell -> the tray ->
// create_main_window -> setup steps of other subsystems -> run_shell
// (create_setup_windows once `main`'s page is ready) -> (other threads
// stopped) -> close_shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {
class command_dispatcher;
struct command_declaration;
}

namespace qbk::shell {

struct shell_options {
  bool automation = false;  // QUILLBROOK_AUTOMATION=1: WebKitWebDriver may drive the app
  bool console_to_stdout = false;
  // QUILLBROOK_STARTUP_TIMING=1: `main`'s page reports when its navigation
  // started and when it first painted content, and the shell logs both
  // ("[startup] ..."), so a start made without the driver can be timed.
  bool startup_timing = false;
  // QUILLBROOK_HAND_OFF_TIMING=1: every hand-off to a page is logged with
  // how long its first item waited here and how long the page took it
  // ("[hand-off] ..."), to see where an event's time goes.
  bool hand_off_timing = false;
  // Where the pages' commands go; app/ owns it and keeps it past close_shell.
  const bridge::command_dispatcher* commands = nullptr;
};

// ui thread (the process's main thread). Initialises GTK and WebKit, installs
// the event sink and reads the windows' saved state. Creates no window.
result<void> start_shell(const shell_options& options);

// ui thread, after start_shell. Creates `main`, restoring its saved size and
// place; its view starts the web process every later window shares.
result<void> create_main_window();

// ui thread. Creates `overlay` (dictation shows it at once, so it is made at
// start) and applies stealth to the taskbar when `stealth_on()` says so.
// `copilot` and `oauth_hint` are made on first use (ensure_copilot_window,
// ensure_oauth_hint_window).
result<void> create_setup_windows(const std::function<bool()>& stealth_on);

// ui thread. The primary copilot window: made hidden and parked, with the
// taskbar state set last by set_stealth_taskbar, the first time something
// needs it (shown, opened in meeting mode, an interview starting); then kept.
// Succeeds at once when it exists; fails when it cannot be made (the app is
// closing, no `main`, the platform refused).
result<void> ensure_copilot_window();
// ui thread. The sign-in hint, made hidden and parked the first time it is
// placed; then kept. Fails like ensure_copilot_window.
result<void> ensure_oauth_hint_window();

// ui thread, before run_shell. create_setup_windows from the loop, once
// `main`'s page has said it is ready (its start-up requests are on their
// way) or `fallback` after this call, whichever is first: the pages share
// one web process, and another page would otherwise hold up `main`'s first
// screen. `failed` gets the failure (on the ui thread).
void create_setup_windows_after_main(std::function<bool()> stealth_on, std::function<void(const error&)> failed,
                                     unsigned fallback_ms = 3000);

// ui thread. Runs the loop until the process is asked to exit; returns the
// exit code.
int run_shell();

// ui thread, at exit, after run_shell returned and every thread that answers
// commands or sends events has stopped. Runs what was already posted to the
// ui thread, saves every window's state, drops the event sink and
// destroys the windows.
void close_shell();

// any thread. Ends the loop with this exit code.
void request_exit(int code);

// any thread. Ends the loop like request_exit(0) and notes `program` as the
// one to start in this process's place once the exit steps have run (the
// caller of run_shell asks take_restart_request after close_shell).
void request_restart(std::filesystem::path program);

// any thread. The program a restart asked for, once; nullopt without one.
std::optional<std::filesystem::path> take_restart_request();

// any thread. true: `main` and the copilot windows get no taskbar entry.
void set_stealth_taskbar(bool enabled);

// ui thread. Makes (width, height) both the minimum and the size of `main`,
// centres it, and logs the sizes. Null, or a failure text.
result<nlohmann::json> resize_main_window(std::string_view state, double width, double height);

// any thread. Hides the overlay after `delay_ms` unless it was shown again in
// the meantime (a newer dictation owns it then).
void hide_overlay_after_delay(std::uint64_t delay_ms);

// ui thread. Moves the sign-in hint to the monitor under the mouse and shows it.
result<nlohmann::json> place_oauth_hint_window();
// ui thread. Hides the hint and parks it off-screen.
result<nlohmann::json> park_oauth_hint_window();

// any thread. What this build can do on this platform; the same on every
// machine. capture_exclusion is false: X11 has no way to keep a window out of
// a screen capture, so the pages must not promise it.
nlohmann::json platform_capabilities();

// any thread. The shell's own commands (frontend_log,
// get_platform_capabilities, resize_main_window); the window one does its
// work on the ui thread and answers with that work's result.
std::vector<bridge::command_declaration> shell_commands();

}  // namespace qbk::shell
