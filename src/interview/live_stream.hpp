// The hybrid engine of the interview copilot: the live speech session
// (src/speech_stream/live_session.hpp) behind the copilot's live engine
// interface.
#pragma once

#include "interview/live_engine.hpp"

namespace qbk::interview {

// any thread: the starter that opens a live speech session (for
// assistant::set_live_stt_starter).
live_stt_starter live_stream_starter();

}  // namespace qbk::interview
