// The overlay's delayed hide after a dictation ends.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/ui_thread.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "shell/shell.hpp"

namespace qbk::shell {

void hide_overlay_after_delay(std::uint64_t delay_ms) {
  const std::uint64_t shown = platform::window_show_count(bridge::overlay_window);
  // A timer of the ui loop, not a sleeping thread: nothing outlives the loop
  // at exit, and the check and the hide happen where shows are applied.
  auto arm = [delay_ms, shown] {
    platform::run_after(static_cast<unsigned>(std::min<std::uint64_t>(delay_ms, 60'000)), [delay_ms, shown] {
      if (platform::window_show_count(bridge::overlay_window) != shown) {
        // A newer dictation showed the overlay while this hide waited.
        common::log_line(fmt::format("[overlay] Skipping the hide after {}ms: the overlay was shown again", delay_ms));
        return;
      }
      common::log_line(fmt::format("[overlay] Hiding after {}ms delay", delay_ms));
      platform::window_hide(bridge::overlay_window);
    });
  };
  if (platform::on_ui_thread()) arm();
  else platform::post_to_ui(arm);
}

}  // namespace qbk::shell
