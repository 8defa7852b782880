// The tray's wiring to the shell's windows. Kept apart from tray.cpp so the
// tray's own tests link without the window implementation.
#include <fmt/format.h>

#include "common/log.hpp"
#include "bridge/windows.hpp"
#include "platform/single_instance.hpp"
#include "platform/windows.hpp"
#include "tray/tray.hpp"

namespace qbk::tray {
namespace {

bool main_exists() { return platform::window_frame(bridge::main_window).has_value(); }

}  // namespace

void show_main_window() {
  if (!main_exists()) return;
  // Showing with focus raises, focuses and unminimizes in one request.
  platform::window_show(bridge::main_window, true);
}

result<void> setup_tray(std::function<void()> exit_app) {
  tray_options options;
  options.effects = {main_exists, show_main_window, std::move(exit_app)};
  return setup_tray(options);
}

bool hand_over_to_running_instance() {
  // A later start brings `main` forward and completes that launch's startup
  // notification on it (the desktop shows the launch as starting till then).
  auto role = platform::claim_single_instance("com.quillbrook.app.Instance", [](std::string_view startup_id) {
    if (startup_id.empty()) show_main_window();
    else platform::window_show_for_launch(bridge::main_window, startup_id);
  });
  if (!role) {
    common::log_line(fmt::format("[tray] single-instance check unavailable: {}", role.error().describe()));
    return false;
  }
  if (*role == platform::instance_role::secondary) {
    common::log_line("[tray] Quillbrook is already running — showing its window");
    return true;
  }
  return false;
}

}  // namespace qbk::tray
