// Quillbrook: the process the user starts.
//
// Start-up order: the shell with `main`, then setup (program folder and
// recordings, session watcher, tray, the other windows, level meters), then the
// loop on this thread until the tray's "Quit" or a page's process exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "audio/recording.hpp"
#include "config/app_data.hpp"
#include "config/commands.hpp"
#include "config/config.hpp"
#include "hotkey/hotkey_system.hpp"
#include "app/modules.hpp"
#include "session/session_watcher.hpp"
#include "shell/level_meters.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"

namespace {

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

int main() {
  using namespace qbk;

  // A second start hands over to the running instance (which shows its window).
  if (tray::hand_over_to_running_instance()) return 0;

  shell::shell_options options;
  options.automation = env_is_one("QUILLBROOK_AUTOMATION");
  options.console_to_stdout = env_is_one("QUILLBROOK_CONSOLE");

  app::register_modules();

  if (auto r = shell::start_shell(options); !r) {
    std::fprintf(stderr, "Quillbrook could not run: %s\n", r.error().describe().c_str());
    return 1;
  }

  // Setup, in this order.
  config::migrate_app_data();
  config::purge_old_audio(config::read_config().audio_retention_days);
  hotkey::hotkey_services hotkeys;
  hotkeys.set_recording_indicator = tray::set_recording_indicator;
  hotkeys.overlay = hotkey::shell_overlay_ops();
  if (auto r = hotkey::init_hotkeys(std::move(hotkeys)); !r) {
    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().describe().c_str());
    return 1;
  }
  session::spawn_session_watcher([](std::string_view reason) { hotkey::self_heal(reason); });
  if (auto r = tray::setup_tray([] { shell::request_exit(0); }); !r) {
    std::fprintf(stderr, "Failed to set up system tray: %s\n", r.error().describe().c_str());
    return 1;
  }
  config::set_stealth_taskbar_handler(shell::set_stealth_taskbar);
  if (auto r = shell::create_setup_windows([] { return config::read_config().stealth_mode; }); !r) {
    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().describe().c_str());
    return 1;
  }

  std::string why;
  if (!shell::start_level_meter(shell::dictation_level_meter(audio::dictation_recording, audio::dictation_level), &why) ||
      !shell::start_level_meter(shell::meeting_level_meter(audio::meeting_capture_active, audio::system_audio_level),
                                &why)) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", why.c_str());
    return 1;
  }

  return shell::run_shell();
}
