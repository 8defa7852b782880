// Suggested answers to the interviewer's questions: one automatic answer at a
// time, a question arriving meanwhile queued as a follow-up, each request
// carrying the profile, the job, the settings' answer mode and language and
// the last eight question and answer pairs of this interview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/locks.hpp"
#include "config/config.hpp"
#include "interview/backend_calls.hpp"

namespace qbk::interview {

struct qa_pair {
  std::string question;
  std::string answer;
};

// The last `keep` question and answer pairs, behind a lock that is taken
// only to copy or change them. Any thread.
class qa_history {
 public:
  constexpr explicit qa_history(std::size_t keep) : keep_(keep) {}
  // Appends a pair, dropping the oldest beyond `keep`.
  void add(qa_pair p) QBK_EXCLUDES(m_);
  std::vector<qa_pair> copy() const QBK_EXCLUDES(m_);
  void clear() QBK_EXCLUDES(m_);

 private:
  const std::size_t keep_;
  mutable qbk::mutex m_;
  std::vector<qa_pair> pairs_ QBK_GUARDED_BY(m_);
};

// The answer request's values that come from the settings.
struct answer_settings_view {
  std::string mode;             // "project" | "technical" | "recruiter" | "manager"
  std::string language;         // "es" | "en"
  std::string company;
  std::string project_context;  // first 68000 characters of last_project in project mode
};
// pure.
answer_settings_view answer_settings_from(const config::Config& cfg);
// pure. "es" when the setting, trimmed and lower-cased, is exactly "es".
std::string answer_language(std::string_view setting);

struct answer_request {
  std::string question;
  std::string about_me;
  std::string resume;
  std::string job_description;
  std::string email;
  std::string token;
  std::string session_id;
  std::uint64_t generation = 0;
};

// pure. The JSON body of /api/interview/answer (keys sorted).
std::string answer_body(const answer_request& r, const answer_settings_view& s, const std::vector<qa_pair>& history);

}  // namespace qbk::interview
