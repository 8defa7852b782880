// One utterance of the interviewer, from its audio to its text, the question
// test and the answer. Each utterance runs on its own worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qbk::interview {

struct utterance_job {
  std::string session_id;
  std::vector<std::int16_t> samples;
  std::string email;
  std::string about_me;
  std::string resume;
  std::string job_description;
  bool hybrid = false;  // the live engine ran when the utterance ended
};

// The utterance worker's body.
void process_interview_utterance(utterance_job job);

// any thread; blocks up to 15 s. The trimmed text, or "session-expired",
// "transcription request failed: ", "transcription error: {status} {reason}",
// "transcription parse error: " + detail.
result<std::string> transcribe_interview_audio(const std::vector<std::uint8_t>& wav, const std::string& email,
                                               const std::string& token);

}  // namespace qbk::interview
