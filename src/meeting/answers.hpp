// Suggested answers to questions asked in a running meeting, from the
// backend's /api/meeting/answer. One request helper serves every caller of
// that path (the meeting copilot here; the interview copilot with its own
// time-out and texts).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/counted_threads.hpp"
#include "common/result.hpp"

namespace qbk::meeting {

struct meeting_answer_question {
  std::string question;
  std::string meeting_context;
  std::optional<std::string> role;
  std::optional<std::string> objective;
  std::optional<std::string> profession;
  std::optional<std::string> about_me;
};

struct meeting_answer_settings {
  std::string base_url;
  std::chrono::milliseconds timeout{30'000};
};

meeting_answer_settings default_meeting_answer_settings();

// pure. The request body: eight strings, keys in alphabetical order, absent
// optional arguments as "".
std::string meeting_answer_body(const meeting_answer_question& q, const std::string& email, const std::string& token);

// Any worker thread; blocks for one request. The answer trimmed, or:
// "Meeting answer request failed: {}" (not sent, no reply in time),
// "Meeting answer service returned {status} {reason}" (any status outside
// 2xx, 401 included; the body is not read), the reader's text for a 2xx body
// that is not JSON, "Meeting answer was empty".
result<std::string> request_meeting_answer(const meeting_answer_question& q, const std::string& email,
                                           const std::string& token, const meeting_answer_settings& settings);

// The worker: emits "meeting-copilot-answer-start", then one
// "meeting-copilot-answer-chunk" (the answer) or "meeting-copilot-answer-error"
// (logged as "[meeting-copilot] {}"), then "meeting-copilot-answer-done".
// Any worker thread.
void meeting_answer_worker(const meeting_answer_question& q, const std::string& email, const std::string& token,
                           const meeting_answer_settings& settings);

// Any thread (the window rule has been applied): reads the signed-in user's
// e-mail and token, fails with "Not logged in" without a token, otherwise
// starts the worker on a thread counted by `threads` (the recorder's, which
// the exit waits for) and returns at once; "Could not start the answer
// worker" once the exit has begun or without a thread.
result<void> generate_meeting_answer(common::counted_threads& threads, meeting_answer_question q,
                                     const meeting_answer_settings& settings);

}  // namespace qbk::meeting
