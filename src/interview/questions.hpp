// The question fragments (recent utterances that together may form one
// question) and the candidate's pending clarification request. Process-wide,
// shared by the utterance, answer and force-answer threads and the interview
// start and end. None of these fails; all are callable from any thread.
//
// Locks: the fragments' lock before the last-fragment time's lock when both
// are held; the pending clarification's lock is always taken alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qbk::interview {

// Adds the trimmed utterance (when not empty) and returns every fragment
// joined with one blank. A gap of 21 whole seconds or more since the previous
// call starts a new list; the time is refreshed also for an empty text.
std::string append_question_fragment(std::string_view text);
// The fragments joined, or nothing when that is empty; clears them and the time.
std::optional<std::string> take_question_fragments();
// Makes the trimmed text the only fragment (an empty text changes nothing).
void replace_question_fragments(std::string_view text);
void clear_question_fragments();

void set_pending_clarification(std::string_view text);
void clear_pending_clarification();

struct clarification_outcome {
  enum kind { no_clarification, still_pending, resolved } what = no_clarification;
  std::string prompt;  // for resolved: the question to answer
};
clarification_outcome resolve_pending_clarification(std::string_view reply);

// The settings' saved access token, read afresh (empty when signed out).
std::string load_access_token();

}  // namespace qbk::interview
