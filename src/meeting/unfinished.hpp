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
#include <vector>

#include "common/result.hpp"
#include "meeting/files.hpp"

namespace qbk::meeting {

// The title of a kept recording until the user renames it (a user's title
// survives the transcription).
inline constexpr const char* k_unfinished_title = "Meeting recording";

// Any worker thread; takes the meeting-files lock. Keeps the recording as a
// meeting not transcribed: writes its record (or, for one kept before,
// updates the failure and a microphone track it lacked) and its index
// entry. A meeting that has a transcribed record is left as it is. The
// duration is the track's (its header completed first when the app ended
// while it was written); the time its last write. Without a microphone
// track given, the capture's own (candidate-<id>.wav), else the candidate
// track whose recording started within a few seconds of this one is taken
// (a failed capture stops its microphone itself; a crash names none).
// Failures: the record's read (a passing error writes nothing), "Failed to
// write meeting: {}", those of the index. A recording that failed to be kept
// while its track is there (a full disk) is kept by the next get_meetings
// (keep_waiting_recordings), without a restart.
result<void> keep_unfinished_meeting(meeting_files& files, const unfinished_recording& recording);

// Caller holds the lock of `files`; `dir` is the meetings folder. Keeps the
// recordings that could not be kept before (with one index write); those
// that fail again wait on. Logs what it did.
void keep_waiting_recordings(meeting_files& files, const std::filesystem::path& dir);

// The meetings folder as the start found it: its plain files (no links) by
// kind. Only names: the listing itself, no look into any file.
struct meetings_folder_scan {
  std::filesystem::path dir;                 // empty: no meetings folder
  std::vector<std::filesystem::path> files;  // every regular file
  std::vector<std::filesystem::path> tracks;  // <id>.wav and candidate-<uuid>.wav
  std::vector<std::string> meeting_tracks;    // ids of <id>.wav
  std::vector<std::string> records;           // ids of <id>.json
  std::vector<std::string> interviews;        // ids of <id>.interview
};

// Start-up (ui) thread, before any command runs: cheap, a listing. What the
// recovery below looks at is fixed here, so a capture started while it runs
// is never touched by it.
meetings_folder_scan scan_meetings_folder();

// Any worker thread (the start runs it on one of its own, after
// meeting::repair_unfinished_tracks(scan.tracks)); takes the meeting-files
// lock for the index and records. Over the scanned files: makes every file
// owner-only (0600; one with other links is left alone); removes what
// interview captures left (interview_tracks.hpp: never a meeting); keeps
// every <id>.wav that has no record as a meeting not transcribed (as
// keep_unfinished_meeting; one with other links is left alone); and lists
// the records that a crash left out of the index. The index is written once
// for all of it. Logs what it did; never fails.
void recover_unfinished_meetings(meeting_files& files, const meetings_folder_scan& scan);
// The same over a scan taken now (tests).
void recover_unfinished_meetings(meeting_files& files);

}  // namespace qbk::meeting
