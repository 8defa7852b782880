// Stealth: `main` and every copilot window leave or rejoin the taskbar; a
// copilot window made later is made with the state set last.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/ui_thread.hpp"
#include "platform/windows.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

namespace qbk::shell {

void set_stealth_taskbar(bool enabled) {
  auto apply = [enabled] {
    rt().stealth_taskbar = enabled;
    std::vector<std::string> labels{std::string(bridge::main_window), std::string(bridge::copilot_window)};
    for (int n = bridge::first_copilot_clone; n <= bridge::last_copilot_clone; ++n)
      labels.push_back(bridge::copilot_clone_label(n));
    for (const auto& label : labels) {
      if (!platform::window_exists(label)) continue;
      if (auto r = platform::window_set_skip_taskbar(label, enabled); !r) {
        common::log_line(fmt::format("[stealth] set_skip_taskbar({}) failed for {}: {}", enabled ? "true" : "false",
                                     label, r.error().message));
      }
    }
  };
  if (platform::on_ui_thread()) apply();
  else platform::post_to_ui(apply);
}

}  // namespace qbk::shell
