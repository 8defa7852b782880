// The meeting's commands and start-up hooks, as the one list of modules
// gathers them.
#pragma once

#include <vector>

#include "bridge/command_declaration.hpp"
#include "meeting/capture.hpp"

namespace qbk::meeting {

// start-up thread. Every command of the meeting (the library, the capture
// and its microphone track, the transcription), each with `r` captured: `r`
// must outlive the dispatcher made from them.
std::vector<bridge::command_declaration> meeting_commands(recorder& r);

// start-up thread, before the first dispatch: the hooks on `r` (the
// update-install guard's probes, the capture's services and its live
// transcript):
// connect_meeting_capture, connect_meeting_transcription, connect_session_mic
// and register_live_stream, in that order.
void connect_meeting(recorder& r);

// start-up thread. transcribe_meeting, rename_speaker, cleanup_meeting_wav,
// extract_speaker_clips and generate_meeting_answer, with `r` captured.
std::vector<bridge::command_declaration> meeting_transcription_commands(recorder& r);

// start-up thread, before the first dispatch: the probe of the
// transcriptions in flight for the update-install guard, and the keeping of
// a failed recording, on `r`.
void connect_meeting_transcription(recorder& r);

}  // namespace qbk::meeting
