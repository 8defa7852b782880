#include "meeting/commands.hpp"

#include "meeting/capture.hpp"
#include "meeting/files.hpp"
#include "meeting/live_stream.hpp"
#include "meeting/mic_track.hpp"
#include "meeting/transcription.hpp"

namespace qbk::meeting {

void register_meeting_commands(recorder& r) {
  register_meeting_files_commands(r.files());
  register_meeting_capture_commands(r);
  register_meeting_transcription_commands(r);
  register_session_mic_commands(r.mic());
  register_live_stream(r);
}

}  // namespace qbk::meeting
