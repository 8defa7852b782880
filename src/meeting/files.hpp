// The files of saved meetings: where they live, how they are named, the
// checks every meeting id and track path from a page must pass, and the
// commands of the meetings screen (list, read, rename, delete, open).
//
// Folder layout (common::meetings_dir()): index.json (array of index entries),
// <id>.json (the saved meeting), <id>.md (its notes), <id>.wav, mix-<id>.wav,
// candidate-<id>.wav (older versions: candidate-<another uuid>.wav, named by
// the record), <id>.interview (interview_tracks.hpp). index.json, <id>.json and <id>.md are only ever
// replaced whole (temporary sibling + rename) while holding the lock of
// meeting_files::lock(), so a crash or a concurrent reader never sees half a
// file and two rewrites of the index never lose each other's change.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "common/result.hpp"
#include "meeting/records.hpp"
#include "meeting/names.hpp"

namespace qbk::meeting {

// ---- Names and checks (any thread) ----

// common::meetings_dir() / "<id>.<ext>" for ext "json", "md" or "wav" exactly.
// Failures: those of validate_meeting_id, "Unsupported meeting file
// extension", those of common::meetings_dir(). The file need not exist.
result<std::filesystem::path> meeting_file_path(std::string_view id, std::string_view ext);

// Checks a track path from a page: it must be written out in full as
// common::meetings_dir() / "<id>.wav", "mix-<id>.wav" or "candidate-<uuid>.wav", and
// when anything exists there (a link included) it must resolve to a file
// directly inside the meetings folder. Returns that path; the file need not
// exist. Failures: "Missing meeting audio path", "Invalid meeting audio path",
// "Invalid meeting ID", those of common::meetings_dir(), the system's text of a failed
// resolution, "Audio path resolves outside the meetings directory",
// "Unexpected meeting audio path".
result<std::filesystem::path> resolve_meeting_audio_path(std::string_view path);

// When something exists at `file` (a link included), it must resolve to an
// entry directly inside the meetings folder `dir`. Guards reads and opens of
// page-named meeting files against links planted to lead out. Failures: the
// system's text of a failed resolution, "Meeting file resolves outside the
// meetings directory".
result<void> ensure_inside_meetings_dir(const std::filesystem::path& file, const std::filesystem::path& dir);

// ---- Writing (for this module and the meetings subsystem) ----

// A recording to keep in the library as a meeting not transcribed
// (unfinished.hpp).
struct unfinished_recording {
  std::string meeting_id;                                // the name of its track, <id>.wav
  std::filesystem::path track;                           // <id>.wav
  std::optional<std::filesystem::path> microphone_track;  // candidate-<uuid>.wav
  std::optional<std::string> error;                       // why the last attempt failed
};

// The one lock over index.json, <id>.json and <id>.md, and the recordings
// whose keeping failed (a full disk) until a read of the library keeps them.
// The meeting's recorder keeps the process's one (capture.hpp); tests make
// their own.
class meeting_files {
 public:
  // any thread. Hold it around every read-change-write of those files; never
  // take another meeting-files lock or wait for a thread that needs this one
  // while holding it.
  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_); }

  // Caller holds lock(). Recordings that could not be kept yet, one per
  // meeting id; get_meetings tries them again before it reads the index.
  std::vector<unfinished_recording>& waiting_to_be_kept() { return waiting_; }

  // The start's recovery (unfinished.hpp) runs beside the loop; the reads of
  // the library (get_meetings, get_meeting) wait for it, so the pages see
  // the library as the start left it. recovering(): start-up thread, before
  // the first command; recovered(): the recovery's thread when it is done.
  void recovering();
  void recovered();
  // Caller holds `held` (from lock()); gives it up while it waits.
  void wait_for_recovery(std::unique_lock<std::mutex>& held);

 private:
  std::mutex m_;
  std::condition_variable recovered_cv_;
  bool recovering_ = false;
  std::vector<unfinished_recording> waiting_;
};

// Caller holds meeting_files::lock(). Replaces `path` whole (0600).
result<void> write_meeting_file(const std::filesystem::path& path, std::string_view text);

// ---- Commands (any thread; the window rule has been applied; each holds
// the lock of `files` while it reads or writes) ----

// The meetings of index.json in stored order (newest first), as
// load_meetings_index reads and repairs it, after keeping the recordings
// that could not be kept before (meeting_files::waiting_to_be_kept). Failure:
// "Failed to read meetings index: {error}".
result<std::vector<meeting::meeting_index_entry>> get_meetings(meeting_files& files);
// The saved meeting, read through the MeetingSummary record. Failures:
// "Invalid meeting ID", "Meeting not found: {id}", "Failed to read meeting:
// {error}", "Failed to parse meeting: {error}" (also for a value of another
// shape and for another meeting's record under this name).
result<meeting::meeting_summary> get_meeting(meeting_files& files, std::string_view meeting_id);
// Sets the title in <id>.json, in the index entries and in the first line of
// <id>.md. Fails as get_meeting, with "Failed to write meeting: {error}", and
// with "Failed to write meetings index: {error}" when the index cannot be
// updated.
result<void> rename_meeting(meeting_files& files, std::string_view meeting_id, const std::string& new_title);
// Removes <id>.json, <id>.md, <id>.wav, mix-<id>.wav, candidate-<id>.wav
// (the microphone track of the capture), the microphone track its record
// names, and the meeting's index entries, whatever state the meeting was
// left in. Fails as
// load_meetings_index, and with "Failed to write meetings index: {error}"
// when the index cannot be updated.
result<void> delete_meeting(meeting_files& files, std::string_view meeting_id);
// Opens <id>.md with the desktop's Markdown application. Failures: "Invalid
// meeting ID", "Markdown file not found for meeting: {id}",
// "Could not open file: {error}".
result<void> open_meeting_file(std::string_view meeting_id);

// start-up thread. get_meetings, get_meeting, delete_meeting, rename_meeting
// and open_meeting_file, with `files` captured: `files` must outlive the
// dispatcher made from them.
std::vector<bridge::command_declaration> meeting_files_commands(meeting_files& files);

}  // namespace qbk::meeting
