// The analysis of a finished interview: both recorded tracks (the
// interviewer's system audio and the candidate's microphone) are transcribed
// by the backend in chunks of 600 s, the segments merged by start time and
// sent with the candidate's profile for an analysis, which the page gets back
// as the backend wrote it.
//
// The tracks are named by the page, so only .wav files of the meetings
// folder are read (after resolving links); they are only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::interview_review {

struct AnalyzeSegment {
  std::string speaker;
  std::string text;
  double start = 0;  // seconds from the beginning of its track, as the backend gave it
};

// The reply of one chunk's transcription.
struct Resp {
  std::vector<AnalyzeSegment> segments;
};

inline constexpr std::uint32_t chunk_seconds = 600;

// pure. Interleaved samples to one channel: each group of `channels` (the
// last may be shorter) summed in 32 bits and divided by `channels`,
// truncated toward zero.
std::vector<std::int16_t> downmix_to_mono(std::span<const std::int16_t> samples, std::uint32_t channels);

// pure. The X-Offset of chunk k: k x 600 in the shortest decimal form ("0", "600").
std::string chunk_offset_text(std::uint64_t k);

// Where the backend is and who asks.
struct caller {
  std::string backend_url;  // base URL without a trailing "/"
  std::string email;
  std::string token;
  std::string session_id;
};

// any thread; blocks for up to 180 s per chunk. The segments of one track in
// the backend's order, chunk after chunk, or the first failure.
result<std::vector<AnalyzeSegment>> transcribe_interview_track(const std::filesystem::path& path,
                                                               std::string_view speaker, const caller& who);

struct session_request {
  std::string interviewer_wav_path;
  std::string candidate_wav_path;
  std::string role;
  std::string job_description;
  std::string about_me;
  std::string resume;
  std::string mode;
};

// any thread; blocks for the whole exchange. The backend's analysis as it
// was sent, or one failure text.
result<nlohmann::json> analyze_interview_session(const session_request& request, const caller& who);

// any thread. analyze_interview_session.
std::vector<bridge::command_declaration> interview_review_commands();

}  // namespace qbk::interview_review
