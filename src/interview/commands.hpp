// The interview copilot's commands: start_interview_assist,
// stop_interview_assist, force_interview_answer and ask_copilot; plus the
// meeting capture's stop hook and the capture-activity probe.
#pragma once

#include "meeting/capture.hpp"

namespace qbk::interview {

// Start-up thread, before the first dispatch. `meeting`: the recorder whose
// capture the interview listens to; it outlives the commands.
void register_interview_commands(meeting::recorder& meeting);

}  // namespace qbk::interview
