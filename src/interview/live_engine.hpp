// The hybrid live speech engine as the interview copilot uses it: a session
// opened for one interview that hears the interviewer's audio as it is
// captured, gets activity marks around each utterance and hands back the
// utterance's transcript. The engine itself lives in its own module and is
// plugged in with assistant::set_live_stt_starter; until one is installed every start
// fails and the interview runs on the "current" engine (backend uploads).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qbk::interview {

// The command sender of a session; copies share the session. Each send is
// fire-and-forget: a closed session ignores it.
struct live_stt_sender {
  std::function<void(std::vector<std::uint8_t> pcm_le)> audio;  // 16 kHz mono s16le
  std::function<void()> activity_start;
  std::function<void()> activity_end;
};

struct live_stt_session {
  live_stt_sender sender;
  // The next transcript the engine delivered (each taken once), trimmed;
  // nothing on time-out, a closed session or an empty text.
  std::function<std::optional<std::string>(std::chrono::milliseconds wait)> recv_transcript;
  // The transcript so far, trimmed; nothing when none comes within `wait`.
  std::function<std::optional<std::string>(std::chrono::milliseconds wait)> request_transcript;
  // Sends the close and waits for the session's thread to finish.
  std::function<void()> close;
};

// Opens a session for (email, token, session id); blocks for its set-up.
using live_stt_starter =
    std::function<result<std::unique_ptr<live_stt_session>>(const std::string& email, const std::string& token,
                                                            const std::string& session_id)>;

// What assistant::start_live_stt_session fails with while no starter is set.
inline constexpr const char* live_engine_missing_text = "live speech engine is not part of this build";

// pure. The samples as little-endian 16-bit bytes.
std::vector<std::uint8_t> pcm16_to_le_bytes(const std::vector<std::int16_t>& samples);

}  // namespace qbk::interview
