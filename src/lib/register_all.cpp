/*
 * Registers the command handlers by calling the listed subsystems' registration functions one
 * after another, in the order written.
 */
#include "lib/register_all.hpp"
#include "hotkey/hotkey_system.hpp"
#include "clipboard/clipboard.hpp"

#include "audio/recording.hpp"
#include "config/commands.hpp"
#include "config/meeting_files.hpp"
#include "shell/permissions.hpp"
#include "shell/update_guard.hpp"
#include "transcription/transcription.hpp"
#include "shell/shell.hpp"

// Each subsystem adds its include and one call below, one line each.
#include "calendar/calendar_oauth.hpp"
#include "gryft/gryft.hpp"
#include "lib/surface_commands.hpp"
#include "meeting_capture/capture.hpp"
#include "meeting_transcription/commands.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "session_mic/session_mic.hpp"
#include "tray/tray.hpp"

namespace qbk::lib {

// Nothing here finds a subsystem by itself: a new one needs its include above and its call in this
// list.
void register_all_commands() {
  // Also brings in calendar_connection_status, which despite its name is not added by the calendar
  // call at the end; get_platform_capabilities and retry_credential_storage come from here too.
  register_surface_commands();
  tray::register_tray_commands();
  config::register_meeting_files_commands();
  config::register_config_commands();
  shell::register_permission_commands();
  shell::register_update_guard_commands();
  audio::register_audio_commands();
  transcription::register_transcription_commands();
  hotkey::register_hotkey_commands();
  clipboard::register_clipboard_commands();
  shell::register_shell_commands();
  gryft::register_gryft_commands();
  meeting_capture::register_meeting_capture_commands();
  meeting_transcription::register_meeting_transcription_commands();
  session_mic::register_session_mic_commands();
  oauth_loopback::register_oauth_loopback_commands();
  calendar::register_calendar_commands();
}

}  // namespace qbk::lib
