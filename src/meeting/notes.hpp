// A saved meeting's notes (<id>.md), its entry in index.json, and the two
// commands that change saved meetings afterwards: naming a speaker and
// deleting a WAV file once the meeting is saved.
//
// Every write of index.json, <id>.json and <id>.md takes the one
// meeting-files lock (meeting_files, files.hpp) and replaces the file whole
// (temporary sibling, fsync, rename): transcriptions run in parallel, and a
// read-change-write of the index that raced another would drop a meeting.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "meeting/files.hpp"
#include "meeting/records.hpp"

namespace qbk::meeting {

// pure. "{m}m {s}s", or "{s}s" under a minute; negative gives 0s.
std::string duration_text(double duration_secs);

// pure. The name stored for speaker n under its decimal key when not empty,
// else "Speaker {n}".
std::string speaker_label(std::uint32_t speaker, const name_map& names);

// pure. The whole notes text (layout in the module README).
std::string render_meeting_markdown(const std::string& title, const std::string& summary,
                                    const std::vector<std::string>& key_decisions,
                                    const std::vector<std::string>& action_items, const std::string& transcript,
                                    const std::string& display_time, double duration_secs,
                                    const std::vector<utterance>& utterances, const name_map& speaker_names);

// Any worker thread; takes the meeting-files lock. Inserts or replaces the
// meeting's entry in dir/index.json, newest timestamp first (stable), through
// meeting::change_meetings_index: an index that does not read as a list of
// entries is kept aside and rebuilt from the <id>.json records first, never
// silently replaced. Failures: "Failed to read meetings index: {}",
// "Failed to write index: {}".
result<void> update_meetings_index(meeting_files& files, const std::filesystem::path& dir,
                                   const meeting_index_entry& entry);

// Any thread (the window rule has been applied). Failures: "Invalid meeting
// ID", "Meeting not found: {id}", "Failed to read meeting: {}", "Failed to
// parse meeting: {}", "Failed to write meeting: {}", "Failed to write
// markdown: {}", and those of meetings_dir().
result<void> rename_speaker(meeting_files& files, std::string_view meeting_id, const std::string& speaker_id,
                            const std::string& new_name);

// Any thread. Deletes one of a meeting's WAV files; a blank path or a file
// already gone is not an error. Failures: those of
// resolve_meeting_audio_path, "Failed to delete WAV artifact {path}: {}".
result<void> cleanup_meeting_wav(std::string_view wav_path);

}  // namespace qbk::meeting
