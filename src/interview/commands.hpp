// The interview copilot's commands: start_interview_assist,
// stop_interview_assist, force_interview_answer and ask_copilot; plus the
// meeting capture's stop hook and the capture-activity probe.
#pragma once

namespace qbk::interview {

// Start-up thread, before the first dispatch.
void register_interview_commands();

}  // namespace qbk::interview
