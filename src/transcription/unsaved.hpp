// A dictation's recording from the moment it stops until its words are in
// the history. The app may end at any moment in between (the upload takes
// seconds; a logout ends the app while it is out): the recording waits in
// audio/unsaved/<name>.wav, and the next start turns each one left there into
// a failed history entry that offers to transcribe it again.
//
// Its ends: the words saved in the history (append_history with the
// recording's name) keep it as audio/<name>.wav when the entry names that
// path (the user keeps recordings), else delete it; a failed upload keeps it
// with its failed entry; a dictation with no words to save (silence, a voice
// command) discards it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::transcription {

// The failure of the entry made at start for a recording left unsaved.
inline constexpr const char* k_closed_before_saved = "Quillbrook closed before the words of this dictation were saved.";

// pure. Whether a name from a page can name an unsaved recording: what
// save_unsaved_recording makes (letters, digits, '-', '+', '.', not leading
// with '.'), at most 64 bytes.
bool valid_recording_name(std::string_view name);

// any thread. Writes the recording, whole or not at all, as
// audio/unsaved/<name>.wav (the folder owner-only, the file 0600), named
// after `stamp` (an RFC 3339 time; ':' becomes '-'). Answers the name.
result<std::string> save_unsaved_recording(std::string_view wav, std::string_view stamp);

// any thread. audio/<name>.wav: where the recording goes when kept.
result<std::filesystem::path> kept_recording_of(std::string_view name);

// any thread. Moves audio/unsaved/<name>.wav to audio/<name>.wav; answers
// the new path. Failures: "No unsaved recording is named {name}.", the
// rename's.
result<std::filesystem::path> keep_unsaved_recording(std::string_view name);

// any thread. Moves a kept recording back to audio/unsaved/ (its history
// entry could not be saved: the next start offers it again). Best effort.
void return_to_unsaved(std::string_view name);

// any thread. Deletes audio/unsaved/<name>.wav; nothing for a name that is
// not valid or a file that is not there.
void discard_unsaved_recording(std::string_view name);

// any thread. After append_history saved a dictation's words: keeps the
// recording when the entry's audio_path names its kept path, else deletes it.
void settle_unsaved_recording(std::string_view name, const std::optional<std::string>& entry_audio_path);

// Start-up thread, after the settings were read, before any command runs.
// Each regular .wav file in audio/unsaved/ becomes a kept recording with a
// history entry stamped when it was written: no text, k_closed_before_saved
// as its failure. A recording whose entry cannot be saved stays for the
// next start. Logs what it did; never fails.
void recover_unsaved_dictations();

}  // namespace qbk::transcription
