// Recordings that were never transcribed stay in the library.
//
// A meeting whose app ended during its capture, right after the stop or
// during its transcription, whose capture failed (disk full, sound server
// gone) or whose transcription failed (network) leaves its tracks in the
// meetings folder. Each such recording becomes a meeting of its own: a
// record <id>.json with transcription_status "not_transcribed" (see
// records.hpp), the tracks it is to be transcribed from, why the last
// attempt failed, and an index entry, so the library lists it and the
// meetings screen offers to transcribe or delete it. transcribe_meeting
// with those tracks replaces it by the transcribed meeting. The tracks stay
// until the user transcribes or deletes the meeting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "meeting/files.hpp"

namespace qbk::meeting {

// The title of a kept recording until the user renames it (a user's title
// survives the transcription).
inline constexpr const char* k_unfinished_title = "Meeting recording";

struct unfinished_recording {
  std::string meeting_id;                                // the name of its track, <id>.wav
  std::filesystem::path track;                           // <id>.wav
  std::optional<std::filesystem::path> microphone_track;  // candidate-<uuid>.wav
  std::optional<std::string> error;                       // why the last attempt failed
};

// Any worker thread; takes the meeting-files lock. Keeps the recording as a
// meeting not transcribed: writes its record (or, for one kept before,
// updates the failure and a microphone track it lacked) and its index
// entry. A meeting that has a transcribed record is left as it is. The
// duration is the track's (its header completed first when the app ended
// while it was written); the time its last write. Without a microphone
// track given, the candidate track whose recording started within a few
// seconds of this one is taken (a failed capture stops its microphone
// itself; a crash names none). Failures: the record's read (a passing error
// writes nothing), "Failed to write meeting: {}", those of the index.
result<void> keep_unfinished_meeting(meeting_files& files, const unfinished_recording& recording);

// Start-up thread, after meeting::repair_unfinished_tracks() and
// before any command runs. Makes every file of the meetings folder
// owner-only (0600); keeps every <id>.wav that has no record as a meeting
// not transcribed (as keep_unfinished_meeting, with the microphone track
// recorded beside it); and lists the records that a crash left out of the
// index. Logs what it did; never fails.
void recover_unfinished_meetings(meeting_files& files);

}  // namespace qbk::meeting
