// Turning a recorded meeting into a saved one: check the ids and paths,
// merge the two tracks when there is a microphone track, upload to the
// backend's /api/meeting/transcribe, ask /api/meeting/summarize for a title
// and summary (never fatal: a failure saves the transcript with fallback
// texts), then write <id>.md, <id>.json and the index entry.
//
// Log lines begin with "[meeting_transcription]"; the token never reaches
// the log (the summary request carries it in its body).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "meeting/capture.hpp"
#include "meeting/records.hpp"

namespace qbk::meeting {

struct transcribe_meeting_args {
  std::string meeting_id;  // as the page sent it
  std::string wav_path;
  double duration_secs = 0;
  std::optional<std::string> candidate_wav_path;
  std::string email;
  std::string token;
};

struct pipeline_settings {
  std::string base_url;
  std::chrono::milliseconds transcribe_timeout{600'000};
  std::chrono::milliseconds summary_timeout{120'000};
  // The save moment; tests fix it.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The backend URL of the endpoint settings and the built-in time-outs. any thread.
pipeline_settings default_pipeline_settings();

// The summary outcome: the five values of a summary reply plus why none was made.
struct summary_outcome {
  std::string title;
  std::string summary;
  std::vector<std::string> key_decisions;
  std::vector<std::string> action_items;
  name_map suggested_speaker_names;
  std::optional<std::string> summary_error;
};

// pure. Strings as they are; an object gives its first string member (names
// in byte order) or is skipped; anything else its compact JSON text; a
// non-array gives the empty list.
std::vector<std::string> json_string_list(const nlohmann::json& value);

// any thread. A failure becomes the fallback ("Meeting transcript", "Summary
// unavailable. Your transcript has been saved.") with summary_error set, and
// is logged.
summary_outcome summary_fallback(result<summary_outcome> summary);

// pure. 2026-03-04T15:07:09.123456700+00:00 (0, 3, 6 or 9 fraction digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// The machine's time zone: "Mar 4, 2026 · 3:07 PM". any thread.
std::string display_time_local(std::chrono::system_clock::time_point t);

// Any worker thread; takes the meeting-files lock once for the whole save.
// Writes the transcribed meeting `m` (its id checked) as dir/<id>.md,
// dir/<id>.json and its index entry, setting m.markdown_path, and m.title to
// the title the user gave the recording while it was kept untranscribed.
// Failures: "Meeting was deleted during transcription" (its track <id>.wav is
// gone: nothing is written), "Failed to write markdown: {}", "Failed to
// write meeting JSON: {}", those of change_meetings_index ("Failed to write
// index: {}").
result<void> save_transcribed_meeting(meeting_files& files, const std::filesystem::path& dir, meeting_summary& m);

// Any worker thread; blocks for the merge, the uploads and the writes (the
// window rule has been applied by the dispatcher). Holds one unit of
// `owner`'s processing_count() from after the update check until it
// returns. The failure message is the page's text.
result<meeting_summary> run_meeting_transcription(recorder& owner, const transcribe_meeting_args& args,
                                                  const pipeline_settings& settings);

}  // namespace qbk::meeting
