// Typed questions from the ask panel: interview mode streams from the
// interview ask service with the profile, job, transcript window and the
// earlier typed questions of this interview; meeting mode asks the meeting
// answer service once. A newer question silently drops every older one.
// The work is the assistant's (assistant::ask_copilot); here are its bodies.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interview/answers.hpp"

namespace qbk::interview {

// pure. The request bodies (keys sorted).
std::string ask_body(const std::string& about_me, const std::string& company, const std::vector<qa_pair>& history,
                     const std::string& job_description, const std::string& language, const std::string& question,
                     const std::string& resume, const std::string& transcript_window);
std::string meeting_ask_body(const std::string& about_me, const std::string& meeting_context,
                             const std::string& question, const std::string& transcript_window);

}  // namespace qbk::interview
