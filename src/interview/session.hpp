// The records of an interview session: the session itself, what its stop
// returns and what the copilot's work reads of it. The lifecycle is the
// assistant's (interview/assistant.hpp).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>


namespace qbk::interview {

struct interview_session {
  std::string capture_id;
  std::string session_id;
  std::string job_description;
  std::string email;
  std::shared_ptr<std::atomic<bool>> stop;
};

struct interview_stop_result {
  std::string session_id;
  std::optional<std::string> candidate_wav_path;
  std::optional<double> candidate_duration_secs;
};
// {session_id, candidate_wav_path, candidate_duration_secs} in that order.
std::string write_interview_stop_result(const interview_stop_result& r);
nlohmann::json interview_stop_result_json(const interview_stop_result& r);

struct interview_context {
  std::string session_id;
  std::string job_description;
  std::string email;
};

// The refusal of an interview on a capture that was not started for it (a
// plain meeting, or another interview's capture).
inline constexpr std::string_view foreign_capture_text =
    "The running recording was not started for this interview. Stop it before starting an interview.";

}  // namespace qbk::interview
