// Running the toolkit's main loop without the shell, for tests that drive ui
// code (the tray) on the test's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/png_codec.hpp"

namespace qbk::test {

// Initialises the toolkit on the calling thread, which becomes the ui thread.
// False without a display.
bool init_ui_toolkit_for_testing();

// ui thread. Runs main-loop work until done() holds or the time-out passes;
// answers done() at the end.
bool pump_ui_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// ui thread. Sets (nullopt: clears) the application's default window icon,
// as the shell does at start-up.
void set_default_window_icon_for_testing(const std::optional<platform::rgba_image>& icon);

}  // namespace qbk::test
