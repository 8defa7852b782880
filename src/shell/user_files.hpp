// The shell's own files outside the program folder: the windows' saved
// state and the launch-at-login entry. Pure file work, any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qbk::shell {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
result<std::filesystem::path> xdg_config_home();

struct window_state {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const window_state&) const = default;
};

// <config home>/Quillbrook/.window-state.json
std::filesystem::path window_state_file(const std::filesystem::path& config_home);

// Each window's state by label. A missing file or one that does not parse
// reads as no state, and an unusable entry as no entry for that window (the
// windows open where their specs put them; the next save replaces it). A
// file that is there but could not be read (out of descriptors, an I/O
// error, anything but a regular file under the name) is a failure: it may
// hold every window's state, so the caller must not save over it. A
// `patience` above zero waits that long for a read that failed for a
// passing reason.
using window_states = std::map<std::string, window_state, std::less<>>;
result<window_states> read_window_states(const std::filesystem::path& file,
                                         std::chrono::milliseconds patience = std::chrono::milliseconds(0));
// Writes {"<label>": {...}, ...} through a temporary sibling and a rename.
result<void> write_window_states(const std::filesystem::path& file, const window_states& states);

// <config home>/autostart/com.quillbrook.app.desktop
std::filesystem::path autostart_file(const std::filesystem::path& config_home);
// The desktop entry that starts `exe` at login (no extra arguments).
std::string autostart_entry(const std::filesystem::path& exe);
// Exec= quoting of the desktop entry spec: quoted when needed, with ", `, $, \ escaped.
std::string desktop_exec_quote(const std::string& arg);

result<void> enable_autostart(const std::filesystem::path& config_home, const std::filesystem::path& exe);
result<void> disable_autostart(const std::filesystem::path& config_home);
// An entry exists and is not marked Hidden=true.
bool autostart_enabled(const std::filesystem::path& config_home);

}  // namespace qbk::shell
