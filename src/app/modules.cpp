// The one list of modules: each declares its own commands (or, until it
// does, registers their handlers by name). A new subsystem adds its folder
// and one line here.
#include "app/modules.hpp"

#include <iterator>

#include "bridge/command_declaration.hpp"

#include "activity/update_guard.hpp"
#include "audio/recording.hpp"
#include "calendar/calendar_oauth.hpp"
#include "clipboard/clipboard.hpp"
#include "config/commands.hpp"
#include "copilot_windows/copilot_windows.hpp"
#include "foreground/commands.hpp"
#include "hotkey/hotkey_system.hpp"
#include "insights/insights.hpp"
#include "interview/commands.hpp"
#include "interview_review/review.hpp"
#include "meeting/commands.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "permissions/permissions.hpp"
#include "screen_analysis/screen_analysis.hpp"
#include "shell/shell.hpp"
#include "transcription/transcription.hpp"
#include "tray/tray.hpp"

namespace qbk::app {

std::vector<bridge::command_declaration> command_declarations(const module_owners& owners) {
  std::vector<bridge::command_declaration> all;
  auto add = [&all](std::vector<bridge::command_declaration> module) {
    all.insert(all.end(), std::make_move_iterator(module.begin()), std::make_move_iterator(module.end()));
  };
  add(foreground::foreground_commands());
  add(clipboard::clipboard_commands());
  add(interview::interview_commands(owners.interview));
  return all;
}

std::unique_ptr<bridge::command_dispatcher> make_command_dispatcher(const module_owners& owners) {
  register_modules(owners);
  return std::make_unique<bridge::command_dispatcher>(command_declarations(owners));
}

void register_modules(const module_owners& owners) {
  shell::register_shell_commands();
  tray::register_tray_commands();
  config::register_config_commands();
  calendar::register_calendar_commands();
  meeting::register_meeting_commands(owners.meeting);
  permissions::register_permission_commands();
  activity::register_update_guard_commands();
  audio::register_audio_commands(owners.dictation);
  transcription::register_transcription_commands(owners.dictation);
  hotkey::register_hotkey_commands();
  insights::register_insights_commands();
  oauth_loopback::register_oauth_loopback_commands();
  copilot_windows::register_copilot_window_commands(owners.meeting.transcript());
  screen_analysis::register_screen_analysis_commands();
  interview_review::register_interview_review_commands();
  interview::connect_interview(owners.interview, owners.meeting);
}

}  // namespace qbk::app
