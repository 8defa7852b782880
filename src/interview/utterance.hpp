// One utterance of the interviewer, from its audio to its text, the question
// test and the answer. Each utterance runs on its own worker thread
// (assistant::process_interview_utterance).
#pragma once

#include <cstdint>
#include <string>
#include <vector>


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


}  // namespace qbk::interview
