// The tray: the way back to the program once its main window is hidden, the
// recording indicator, and the read-only update line that the pages drive.
//
// Lifecycle and threads are described in src/tray/README.md.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::tray {

inline constexpr std::string_view tray_id = "qbk-tray";
inline constexpr std::string_view title_idle = "Quillbrook";
inline constexpr std::string_view title_recording = "Quillbrook — recording…";
inline constexpr std::string_view update_line_initial = "Updates not checked yet";
// File stems of the two icons written to the icon folder.
inline constexpr std::string_view normal_icon_name = "qbk-tray-normal";
inline constexpr std::string_view recording_icon_name = "qbk-tray-recording";

struct menu_entry {
  std::string id;    // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

// any thread; pure. The ten entries in menu order; the version line reads
// "Quillbrook v" + version.
std::vector<menu_entry> tray_menu(std::string_view version);

// any thread; pure. The update line's text for one of the seven status names
// (exact, case-sensitive); nullopt for anything else.
std::optional<std::string_view> update_status_text(std::string_view status);

// What the menu does outside the tray. Every member must be set.
struct menu_effects {
  std::function<bool()> main_exists;  // whether the window `main` exists
  std::function<void()> show_main;    // show `main`, focus it, unminimize it
  std::function<void()> exit_app;     // end the event loop with status 0
};

// ui thread. Runs the entry with this id; unknown ids do nothing.
void handle_tray_menu_event(std::string_view id, const menu_effects& effects);

struct tray_options {
  // Holds icons/icon.ico (normal image) and icons/32x32.png (recording base).
  // nullopt: look next to the executable.
  std::optional<std::filesystem::path> resource_dir;
  // Where the icon PNGs go; empty: $XDG_RUNTIME_DIR/quillbrook.
  std::filesystem::path icon_dir;
  std::string version;  // empty: QBK_VERSION
  menu_effects effects;
};

// ui thread; once, at start-up. Builds both icons, the menu and the tray.
// Fails with "no default window icon" when neither icons/icon.ico nor a
// default window icon exists, or with the toolkit's error.
result<void> setup_tray(const tray_options& options);

// ui thread. The default wiring for the app: the shell's window operations
// and exit_app to end the event loop.
result<void> setup_tray(std::function<void()> exit_app);

// ui thread, at exit. Takes the icon off the bus, so the tray host drops it
// at once rather than when the process is gone. Nothing when there is none.
void remove_tray();

// ui thread. Brings `main` forward: show, focus, unminimize; nothing when it
// does not exist.
void show_main_window();

// any thread; never waits for the ui thread. Switches icon and title; calls
// are applied in order.
void set_recording_indicator(bool recording);

// ui thread. Sets the update line from a status name; "unavailable" reads
// the updater's reason when this installation cannot take updates. Fails
// with the argument error for an unknown name, or with the toolkit's error.
result<void> set_tray_update_status(std::string_view status);

// any thread. set_tray_update_status.
std::vector<bridge::command_declaration> tray_commands();

// ui thread; at start-up, before any window is created. Makes this process the
// one instance on the session bus. Returns true when another instance already
// runs: it was asked to bring its main window forward and this process should
// exit with status 0. Without a session bus every process runs on its own.
bool hand_over_to_running_instance();

}  // namespace qbk::tray
