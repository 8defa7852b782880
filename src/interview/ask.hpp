// Typed questions from the ask panel: interview mode streams from the
// interview ask service with the profile, job, transcript window and the
// earlier typed questions of this interview; meeting mode asks the meeting
// answer service once. A newer question silently drops every older one.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "interview/answers.hpp"

namespace qbk::interview {

extern std::atomic<std::uint64_t> ask_generation;  // ASK_GENERATION

// Command thread. Failures: "Empty question", "Not logged in", "Start an
// interview before asking the interview copilot".
result<void> ask_copilot(const std::string& question, const std::string& transcript_window,
                         const std::optional<std::string>& mode, const std::optional<std::string>& meeting_context);

// pure. The request bodies (keys sorted).
std::string ask_body(const std::string& about_me, const std::string& company, const std::vector<qa_pair>& history,
                     const std::string& job_description, const std::string& language, const std::string& question,
                     const std::string& resume, const std::string& transcript_window);
std::string meeting_ask_body(const std::string& about_me, const std::string& meeting_context,
                             const std::string& question, const std::string& transcript_window);

// any thread. ASK_HISTORY.
void clear_ask_history();
std::vector<qa_pair> ask_history_copy();

}  // namespace qbk::interview
