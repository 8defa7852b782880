// The interview copilot's commands: start_interview_assist,
// stop_interview_assist, force_interview_answer and ask_copilot; and what
// the other concerns reach of it: the meeting capture's stop hook, the live
// speech engine, the screen analysis's session source and the
// capture-activity probe.
#pragma once

#include <vector>

#include "bridge/command_declaration.hpp"

namespace qbk::meeting {
class recorder;
}

namespace qbk::interview {

class assistant;

// Start-up thread. The four commands, each with `a` captured: `a` must
// outlive the dispatcher made from them.
std::vector<bridge::command_declaration> interview_commands(assistant& a);

// Start-up thread, before the first dispatch: the hooks, each with `a`
// captured (`a` must outlive them; the program's lives until its exit).
// `meeting`: the recorder `a` listens to, whose capture stops the interview.
void connect_interview(assistant& a, meeting::recorder& meeting);

}  // namespace qbk::interview
