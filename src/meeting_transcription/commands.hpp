// The meeting-processing commands of the page bridge.
#pragma once

namespace qbk::meeting_transcription {

// start-up thread. transcribe_meeting, rename_speaker, cleanup_meeting_wav,
// extract_speaker_clips, generate_meeting_answer, and the probe of the
// transcriptions in flight for the update-install guard.
void register_meeting_transcription_commands();

}  // namespace qbk::meeting_transcription
