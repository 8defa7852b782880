// The meeting's commands and start-up hooks, as the one list of modules
// registers them.
#pragma once

#include "meeting/capture.hpp"

namespace qbk::meeting {

// start-up thread. Every command of the meeting (the library, the capture
// and its microphone track, the transcription) and the capture's live
// transcript: register_meeting_files_commands, register_meeting_capture_commands,
// register_meeting_transcription_commands, register_session_mic_commands and
// register_live_stream, in that order.
void register_meeting_commands(recorder& r);

// start-up thread. transcribe_meeting, rename_speaker, cleanup_meeting_wav,
// extract_speaker_clips, generate_meeting_answer, and the probe of the
// transcriptions in flight for the update-install guard, on `r`.
void register_meeting_transcription_commands(recorder& r);

}  // namespace qbk::meeting
