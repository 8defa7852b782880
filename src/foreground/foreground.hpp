// The application in front when the dictation key was pressed: remembered at
// each accepted press, brought back before a paste.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qbk::foreground {

// hotkey event thread, at each accepted press.
void capture_foreground_app();
// Command thread. Brings the remembered window back and waits until it is
// in front, at most `limit` (the window manager hands the focus over
// asynchronously, and the caller pastes next). No wait when it already is in
// front. Answers whether a window was remembered.
bool restore_foreground_window(std::chrono::milliseconds limit);
// any thread. The remembered program's executable name; nullopt when unknown.
std::optional<std::string> get_last_foreground_app();
// any thread. Forgets the window and its name (the hotkey system's stop).
void forget_foreground_app();

}  // namespace qbk::foreground
