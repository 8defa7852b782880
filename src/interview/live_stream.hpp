// The hybrid engine of the interview copilot: the live speech session
// (src/speech_stream/live_session.hpp) behind the copilot's live engine
// interface.
#pragma once

#include "interview/live_engine.hpp"

namespace qbk::interview {

// Start-up thread: installs the live speech session as the live engine.
void install_live_stream_engine();

}  // namespace qbk::interview
