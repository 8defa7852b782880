// The tracks of an interview's capture. An interview records through the
// meeting capture (both tracks, in the meetings folder), but its audio is
// only there for the review of the session: it is never a meeting. A capture
// started for an interview is marked on disk by <id>.interview, written
// before either track exists, so a leftover of one (the app ended during the
// interview, or before its review) is told apart from a meeting's and never
// listed as one. The tracks go once the review is done with them, when the
// capture fails (no review follows), and at the next start for leftovers.
// Any thread; none of these takes the meeting-files lock (the lock covers
// the library's index, records and notes, which an interview never has).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qbk::meeting {

// dir / "<id>.interview".
std::filesystem::path interview_marker_path(const std::filesystem::path& dir, const std::string& id);

// Marks the capture `id` as an interview's (owner-only, created exclusively;
// its text is the interview session id). Failures: the system's text.
result<void> mark_interview_capture(const std::filesystem::path& dir, const std::string& id,
                                    const std::string& session_id);

// Whether the capture `id` was started for an interview.
bool is_interview_capture(const std::filesystem::path& dir, const std::string& id);

// Removes the marked capture's files: <id>.wav, candidate-<id>.wav,
// mix-<id>.wav, then the marker (last, so that a crash half way still says
// what the rest is). Links are removed themselves, never what they name.
// Does nothing for a capture without the marker. Answers how many files went.
std::size_t discard_interview_capture(const std::filesystem::path& dir, const std::string& id);

// The review is done with these tracks (checked paths in the meetings
// folder): each one of an interview's capture goes, with the rest of that
// capture. A meeting's track is left as it is.
void discard_interview_tracks(const std::vector<std::filesystem::path>& tracks);

}  // namespace qbk::meeting
