// The interview copilot's commands: start_interview_assist,
// stop_interview_assist, force_interview_answer and ask_copilot; plus the
// meeting capture's stop hook and the capture-activity probe.
#pragma once

namespace qbk::interview {

class assistant;

// Start-up thread, before the first dispatch. Every handler and hook uses
// `a`, which must outlive them (the program's lives until its exit).
void register_interview_commands(assistant& a);

}  // namespace qbk::interview
