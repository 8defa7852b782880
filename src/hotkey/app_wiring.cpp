// The hotkey system's services as the application wires them: the tray's
// recording look and the shell's overlay window. Kept apart so tests that
// bring their own services do not need the tray or the shell.
#include "hotkey/hotkey_system.hpp"
#include "tray/tray.hpp"

namespace qbk::hotkey {

hotkey_services app_hotkey_services(std::function<void()> force_answer) {
  hotkey_services s;
  s.set_recording_indicator = [](bool on) { tray::set_recording_indicator(on); };
  s.overlay = shell_overlay_ops();
  s.force_answer = std::move(force_answer);
  return s;
}

}  // namespace qbk::hotkey
