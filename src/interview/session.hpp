// The interview session lifecycle and the process-wide interview state that
// every other copilot part reads.
//
// Idle -> start_interview_session -> Active -> end_interview_session -> Idle.
// An Active interview has one InterviewSession in CURRENT_INTERVIEW, one
// voice-activity thread and, with the hybrid engine, one live speech session.
//
// Lock order when nested: INTERVIEW_LIFECYCLE, then LIVE_STT_SESSION, then
// LIVE_STT_SENDER. INTERVIEW_LIFECYCLE is held across a whole start or stop
// (settings, live engine set-up or close, microphone stop, events included);
// CURRENT_INTERVIEW is only ever taken alone and briefly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "interview/live_engine.hpp"
#include "meeting/capture.hpp"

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

// Process-wide flags and counters (atomic; see the README for who writes them).
extern std::atomic<bool> interview_active;           // INTERVIEW_ACTIVE
extern std::atomic<std::uint64_t> answer_generation;  // ANSWER_GENERATION
extern std::atomic<bool> answer_in_flight;            // ANSWER_IN_FLIGHT
extern std::atomic<bool> answer_follow_up_pending;    // ANSWER_FOLLOW_UP_PENDING

// The refusal of an interview on a capture that was not started for it (a
// plain meeting, or another interview's capture).
inline constexpr std::string_view foreign_capture_text =
    "The running recording was not started for this interview. Stop it before starting an interview.";

// Blocking worker. Failures: "Interview state unavailable", "Start a new
// authorized interview session", "An interview is already active",
// foreign_capture_text (checked before anything changes), "Meeting
// capture is not active", "Meeting microphone is not ready. Restart the
// capture.", the microphone's stored error, "Capture stopped during interview
// startup", "Interview startup worker failed: could not start the
// voice-activity thread" (the start is then undone by the end steps).
// `meeting`: the recorder whose capture the interview listens to.
result<void> start_interview_session(meeting::recorder& meeting, const std::string& job_description,
                                     const std::string& email, const std::string& session_id);

// Blocking worker. Failures: "Interview state unavailable", "This interview
// has already ended" (a capture id that is not the current interview's).
result<interview_stop_result> stop_interview_checked(meeting::recorder& meeting,
                                                     const std::optional<std::string>& capture_id);

// Caller holds INTERVIEW_LIFECYCLE. Never fails.
interview_stop_result end_interview_session(meeting::recorder& meeting);

// any thread, returns at once: ends the current interview on a thread of its
// own (the meeting capture's failure path).
void stop_interview_on_capture_failure(meeting::recorder& meeting);

// any thread.
std::string current_interview_session_id();
std::optional<interview_context> current_interview_context();
std::optional<live_stt_sender> live_stt_sender_copy();

// Waits (holding LIVE_STT_SESSION) for the live engine's next transcript, or
// for its transcript so far; nothing without a live session.
std::optional<std::string> take_live_transcript();   // up to 1.2 s
std::optional<std::string> flush_live_transcript();  // up to 0.4 s

// Tests only: makes `s` the current interview with the flags of a fresh
// start (steps after the capture checks), without a capture or a listener.
void install_interview_for_testing(interview_session s);

// Tests only: waits until a thread started by stop_interview_on_capture_failure
// has finished.
void wait_for_capture_failure_stops_for_testing();

}  // namespace qbk::interview
