// The one list of modules: each registers its own commands. A new subsystem
// adds its folder and one line here.
#include "app/modules.hpp"

#include "activity/update_guard.hpp"
#include "audio/recording.hpp"
#include "calendar/calendar_oauth.hpp"
#include "clipboard/clipboard.hpp"
#include "config/commands.hpp"
#include "copilot_windows/copilot_windows.hpp"
#include "deepgram_ws/stream.hpp"
#include "foreground/commands.hpp"
#include "gryft/gryft.hpp"
#include "hotkey/hotkey_system.hpp"
#include "interview/commands.hpp"
#include "meeting_capture/capture.hpp"
#include "meeting_transcription/commands.hpp"
#include "meetings/meeting_files.hpp"
#include "permissions/permissions.hpp"
#include "screen_analysis/screen_analysis.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "session_analysis/session_analysis.hpp"
#include "session_mic/session_mic.hpp"
#include "shell/shell.hpp"
#include "transcription/transcription.hpp"
#include "tray/tray.hpp"

namespace qbk::app {

void register_modules() {
  shell::register_shell_commands();
  tray::register_tray_commands();
  config::register_config_commands();
  calendar::register_calendar_commands();
  meetings::register_meeting_files_commands();
  permissions::register_permission_commands();
  activity::register_update_guard_commands();
  audio::register_audio_commands();
  transcription::register_transcription_commands();
  hotkey::register_hotkey_commands();
  foreground::register_foreground_commands();
  clipboard::register_clipboard_commands();
  gryft::register_gryft_commands();
  meeting_capture::register_meeting_capture_commands();
  meeting_transcription::register_meeting_transcription_commands();
  session_mic::register_session_mic_commands();
  oauth_loopback::register_oauth_loopback_commands();
  deepgram_ws::register_deepgram_ws();
  copilot_windows::register_copilot_window_commands();
  screen_analysis::register_screen_analysis_commands();
  session_analysis::register_session_analysis_commands();
  interview::register_interview_commands();
}

}  // namespace qbk::app
