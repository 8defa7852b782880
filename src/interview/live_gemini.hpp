// The hybrid engine of the interview copilot: the Gemini Live session
// (src/gemini_live) behind the copilot's live engine interface.
#pragma once

#include "interview/live_engine.hpp"

namespace qbk::interview {

// Start-up thread: installs the Gemini Live session as the live engine.
void install_gemini_live_engine();

}  // namespace qbk::interview
