// Dictation transcription: uploads a dictation WAV file to the backend's
// /api/transcribe and returns the recognised text, with at most one retry
// (after 2 s, only on a time-out or network error).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/recording.hpp"
#include "common/result.hpp"
#include "config/config.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::transcription {

struct transcription_result {
  std::string text;                       // exactly as the backend returned it
  std::optional<std::string> language;    // null when absent or not a string
  std::optional<std::string> audio_path;  // the kept recording; key omitted when absent
  // The unsaved recording (unsaved.hpp) that waits for the words to be
  // saved: append_history settles it, discard_dictation_recording drops it.
  // Key omitted when absent.
  std::optional<std::string> recording;
};

struct dictation_options {
  std::string style = "spoken";
  bool translate = false;
  bool voice_commands = false;
  std::vector<std::string> custom_vocabulary;
};

// Where and how long: the backend base URL (no trailing slash needed) and the
// client's time-outs. Tests shorten the times and point the URL at loopback.
struct upload_settings {
  std::string base_url;
  std::chrono::milliseconds total_timeout{90000};
  std::chrono::milliseconds retry_pause{2000};
};

// The backend base URL of the endpoint settings (QUILLBROOK_BACKEND_URL
// overrides the built-in one). any thread.
std::string backend_base_url();
upload_settings default_upload_settings();

// pure. Trimmed, non-empty entries, the first 96, joined with ", ".
std::string join_custom_vocabulary(const std::vector<std::string>& entries);

// pure. {"text", "language" (null when absent), "audio_path" and "recording"
// only when present}.
nlohmann::json write_transcription_result(const transcription_result& r);

// Any worker thread; blocks for the upload (up to two attempts). The failure
// message is the page's text: "session-expired", "Network timeout — check
// your connection", "Could not connect to server — check your connection",
// "Network error: {}", the server's error, "Server error ({})", "Failed to
// parse JSON: {}", "Response missing 'text' field", "Server reply too large
// (over 16 MiB)" or "Request refused: {}".
result<transcription_result> transcribe_audio(const std::vector<std::uint8_t>& wav, const std::string& email,
                                              const std::string& token, const dictation_options& options,
                                              const upload_settings& settings);

// pure-ish: the current UTC time as 2025-03-01T09:15:42.123456789+00:00.
std::string rfc3339_utc_now();

struct stop_and_transcribe_args {
  std::string email;
  std::string token;
  dictation_options options;
  bool keep_audio = false;
};
// Worker thread: stops `recorder`'s dictation, writes the recording to the
// unsaved recordings before the upload (unsaved.hpp: whatever becomes of the
// app, the words are not lost), uploads. A failed upload fails with its
// text, and the recording is kept whatever keep_audio says with a history
// entry with `transcription_error` (keep_failed_dictation). A successful one
// answers the words, the unsaved recording's name (`recording`) and, when
// keep_audio is set, the path the recording is kept at once the words are
// saved (`audio_path`).
result<transcription_result> stop_and_transcribe(audio::dictation_recorder& recorder,
                                                 const stop_and_transcribe_args& args,
                                                 const upload_settings& settings);

// Worker thread. After a failed upload of `wav`: keeps the unsaved recording
// `unsaved` (or, without one, saves `wav`), and adds the history entry that
// offers to transcribe it again (empty text, the failure's first 1 KiB, the
// recording, the style and translation asked for). An entry that cannot be
// saved sends the recording back to the unsaved ones, for the next start.
// Answers the entry, or why nothing could be kept (logged by the caller; the
// upload's failure is what the user is told).
result<config::HistoryEntry> keep_failed_dictation(const std::vector<std::uint8_t>& wav,
                                                   const std::optional<std::string>& unsaved,
                                                   const dictation_options& options, const std::string& failure);

struct retranscribe_args {
  std::string time;  // the history entry's stamp
  std::string email;
  std::string token;
};
// Worker thread; blocks for the upload. Transcribes the kept recording of a
// failed history entry again, with the style and translation it was made
// with and today's vocabulary and voice-command setting. On success the entry
// gets the text and language and loses its failure; its recording is deleted
// (and audio_path dropped) unless the user keeps recordings. Answers the
// entry as stored. An entry that already has its text is answered as it is.
// Failures: the upload's texts (as transcribe_audio), "This dictation is no
// longer in the history.", "No recording is kept for this dictation.",
// "The recording is no longer kept.", the save's failure.
result<config::HistoryEntry> retranscribe_dictation(const retranscribe_args& args, const upload_settings& settings);

// any thread. stop_and_transcribe (which stops `recorder`'s dictation;
// it outlives the commands), transcribe, retranscribe_dictation, the
// history's commands and discard_dictation_recording.
std::vector<bridge::command_declaration> transcription_commands(audio::dictation_recorder& recorder);

}  // namespace qbk::transcription
