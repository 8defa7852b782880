// The question fragments (recent utterances that together may form one
// question) and the candidate's pending clarification request, which the
// assistant (interview/assistant.hpp) keeps for the utterance, answer and
// force-answer threads and the interview start and end; what a
// clarification's resolution gives, and the access token the calls send.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/locks.hpp"
#include "interview/seam.hpp"

namespace qbk::interview {

struct clarification_outcome {
  enum kind { no_clarification, still_pending, resolved } what = no_clarification;
  std::string prompt;  // for resolved: the question to answer
};

// The question fragments, the time of the last one, and the pending
// clarification, under one lock taken only to copy or change them. Any thread.
class question_buffer {
 public:
  // Adds the trimmed utterance (when not empty) and returns every fragment
  // joined with one blank. A gap of 21 whole seconds or more since the
  // previous call starts a new list; the time is refreshed also for an empty
  // text.
  std::string append(std::string_view text, clock_point at) QBK_EXCLUDES(m_);
  // The fragments joined, or nothing when that is empty; clears them and the time.
  std::optional<std::string> take() QBK_EXCLUDES(m_);
  // Makes the trimmed text the only fragment (an empty text changes nothing).
  void replace(std::string_view text, clock_point at) QBK_EXCLUDES(m_);
  void clear() QBK_EXCLUDES(m_);

  // An empty text changes nothing.
  void set_pending(std::string_view text) QBK_EXCLUDES(m_);
  void clear_pending() QBK_EXCLUDES(m_);
  std::optional<std::string> pending() const QBK_EXCLUDES(m_);
  std::optional<std::string> take_pending() QBK_EXCLUDES(m_);

 private:
  mutable qbk::mutex m_;
  std::vector<std::string> fragments_ QBK_GUARDED_BY(m_);
  std::optional<clock_point> last_fragment_at_ QBK_GUARDED_BY(m_);
  std::optional<std::string> pending_ QBK_GUARDED_BY(m_);
};

// The settings' saved access token, read afresh (empty when signed out).
std::string load_access_token();

}  // namespace qbk::interview
