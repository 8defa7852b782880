// Forced answers: the answer hotkey (Alt+H) or the command answers at once
// from what the interviewer has just said (the live engine's transcript so
// far, else the last 10 s of audio uploaded), taking the answer pipeline over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "meeting/capture.hpp"
#include "meeting/live_samples.hpp"

namespace qbk::interview {

// The audio a forced answer uploads: the newest 10 s, which the meeting
// capture's live sample buffer keeps for it (registered with the capture).
inline constexpr std::size_t force_window_samples = 160000;

// Command thread or the hotkey's own thread. Failures: "No active interview
// session", "No active capture", "Not enough audio captured yet", "Could not
// start the answer worker".
// `meeting`: the recorder whose capture the interview listens to.
result<void> start_force_answer(meeting::recorder& meeting);

// start_force_answer with the sample buffer given (nullptr: no capture runs).
result<void> start_force_answer_from(std::shared_ptr<meeting::live_sample_buffer> buffer);

// The hotkey thread's body: start_force_answer, its failure only logged.
void force_interview_answer_hotkey(meeting::recorder& meeting);

}  // namespace qbk::interview
