#include "meeting/commands.hpp"

#include "meeting/capture.hpp"
#include "meeting/files.hpp"
#include "meeting/live_stream.hpp"
#include "meeting/mic_track.hpp"

namespace qbk::meeting {

void register_meeting_commands() {
  register_meeting_files_commands();
  register_meeting_capture_commands();
  register_meeting_transcription_commands();
  register_session_mic_commands();
  register_live_stream();
}

}  // namespace qbk::meeting
