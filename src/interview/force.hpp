// Forced answers: the answer hotkey (Alt+H) or the command answers at once
// from what the interviewer has just said (the live engine's transcript so
// far, else the last 10 s of audio uploaded), taking the answer pipeline over
// (assistant::start_force_answer).
#pragma once

#include <cstddef>

namespace qbk::interview {

// The audio a forced answer uploads: the newest 10 s, which the meeting
// capture's live sample buffer keeps for it (registered with the capture).
inline constexpr std::size_t force_window_samples = 160000;

}  // namespace qbk::interview
