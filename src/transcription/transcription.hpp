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

#include "common/result.hpp"

namespace qbk::transcription {

struct transcription_result {
  std::string text;                       // exactly as the backend returned it
  std::optional<std::string> language;    // null when absent or not a string
  std::optional<std::string> audio_path;  // the kept recording; key omitted when absent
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

// pure. {"text", "language" (null when absent), "audio_path" only when present}.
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
// Worker thread: stops the dictation, keeps the audio when asked, uploads.
result<transcription_result> stop_and_transcribe(const stop_and_transcribe_args& args,
                                                 const upload_settings& settings);

// Adds stop_and_transcribe and transcribe to the dispatcher. Start-up thread.
void register_transcription_commands();

}  // namespace qbk::transcription
