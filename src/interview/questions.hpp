// The question fragments (recent utterances that together may form one
// question) and the candidate's pending clarification request are the
// assistant's (interview/assistant.hpp), shared by the utterance, answer and
// force-answer threads and the interview start and end. Here: what a
// clarification's resolution gives, and the access token the calls send.
#pragma once

#include <optional>
#include <string>

namespace qbk::interview {

struct clarification_outcome {
  enum kind { no_clarification, still_pending, resolved } what = no_clarification;
  std::string prompt;  // for resolved: the question to answer
};

// The settings' saved access token, read afresh (empty when signed out).
std::string load_access_token();

}  // namespace qbk::interview
