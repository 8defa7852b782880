// The interview copilot's preferences as the pages read and change them:
// the engine, the answer mode and language, and the profile (about me and
// resume), each stored in the settings.
#pragma once

#include <vector>

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::interview {

// any thread. get_/set_interview_engine, get_/set_interview_answer_mode,
// get_/set_interview_answer_language, get_interview_profile and
// save_interview_profile.
std::vector<bridge::command_declaration> settings_commands();

}  // namespace qbk::interview
