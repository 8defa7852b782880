// The one list of modules: each declares its own commands. A new subsystem
// adds its folder and one line here.
#include "app/modules.hpp"

#include <iterator>

#include "bridge/command_declaration.hpp"
#include "bridge/event_commands.hpp"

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
#include "interview/settings_commands.hpp"
#include "interview_review/review.hpp"
#include "meeting/commands.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "permissions/permissions.hpp"
#include "screen_analysis/screen_analysis.hpp"
#include "shell/operations.hpp"
#include "shell/shell.hpp"
#include "transcription/transcription.hpp"
#include "tray/tray.hpp"
#include "updater/commands.hpp"
#include "updater/updater.hpp"

namespace qbk::app {

// Each module's factory is called once, here, and what it returns is appended in call order. Some
// of those calls do more than build a list: audio_commands also installs an activity probe that
// refers to the recorder, so building the list again runs that set-up again.
std::vector<bridge::command_declaration> command_declarations(const module_owners& owners) {
  std::vector<bridge::command_declaration> all;
  // Takes the vector by value so that a factory's temporary is moved in; its declarations are then
  // moved out one at a time, not copied.
  auto add = [&all](std::vector<bridge::command_declaration> module) {
    all.insert(all.end(), std::make_move_iterator(module.begin()), std::make_move_iterator(module.end()));
  };
  add(shell::shell_commands());
  // The restart starts the program an update installed, when there is one.
  add(shell::operation_commands(updater::relaunch_program));
  add(bridge::event_commands());
  add(tray::tray_commands());
  add(config::config_commands());
  // The taskbar function itself is handed over, not called here.
  add(copilot_windows::stealth_commands(shell::set_stealth_taskbar));
  add(calendar::calendar_commands());
  add(permissions::permission_commands());
  add(activity::update_guard_commands());
  add(updater::updater_commands(owners.updates));
  // Dictation and transcription get the same recorder, so a change to its state made by one module
  // is seen by the other.
  add(audio::audio_commands(owners.dictation));
  add(transcription::transcription_commands(owners.dictation));
  add(hotkey::hotkey_commands());
  add(foreground::foreground_commands());
  add(clipboard::clipboard_commands());
  add(insights::insights_commands());
  add(oauth_loopback::oauth_loopback_commands(owners.signin));
  // transcript() is evaluated now, while the list is built, not at each command, so the meeting
  // recorder must be fully constructed by this point.
  add(copilot_windows::copilot_window_commands(owners.meeting.transcript()));
  add(screen_analysis::screen_analysis_commands());
  add(interview_review::interview_review_commands());
  add(interview::settings_commands());
  add(interview::interview_commands(owners.interview));
  add(meeting::meeting_commands(owners.meeting));
  return all;
}

std::unique_ptr<bridge::command_dispatcher> make_command_dispatcher(const module_owners& owners) {
  // The hooks are connected before the dispatcher exists, so no command can run through it and
  // find them missing.
  register_modules(owners);
  return std::make_unique<bridge::command_dispatcher>(command_declarations(owners));
}

// The meeting's and the interview's wiring: the hooks other concerns call.
void register_modules(const module_owners& owners) {
  meeting::connect_meeting(owners.meeting);
  // The interview hooks are given both owners, so both must outlive them.
  interview::connect_interview(owners.interview, owners.meeting);
}

}  // namespace qbk::app
