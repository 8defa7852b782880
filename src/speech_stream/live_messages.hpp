// The wire side of the Gemini Live session: the messages we send (compact
// JSON, the keys of every object in ascending byte order), the server
// messages turned into events, and the backend's token reply. Pure, any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qbk::speech_stream {

inline constexpr std::string_view live_path =
    "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContentConstrained";
inline constexpr std::string_view default_live_model = "models/gemini-3.1-flash-live-preview";
inline constexpr std::size_t audio_chunk_bytes = 3200;  // 100 ms of 16 kHz mono 16-bit audio
inline constexpr std::string_view transcriber_instruction =
    "You are a silent transcription service. Do not answer questions. Reply only with: ok.";

// Sent once, right after the connection opens.
std::string setup_message(std::string_view model);
// One chunk of at most audio_chunk_bytes.
std::string audio_message(std::span<const std::uint8_t> chunk);
std::string activity_start_message();
std::string activity_end_message();

// What the server's messages mean to the session.
struct LiveSttEvent {
  enum class kind { setup_complete, text, turn_complete, generation_complete, closed };
  kind what = kind::closed;
  std::string text;  // text: the transcription piece as it came; closed: how the socket ended
  bool operator==(const LiveSttEvent&) const = default;
};

// One server frame (text or binary) to zero or more events, in the order
// setupComplete, input transcription text, turnComplete, generationComplete.
// A frame that is not JSON gives none.
void handle_live_server_message(std::string_view frame, std::vector<LiveSttEvent>& events);

// The two fields of the token reply that we use.
struct token_reply {
  std::optional<std::string> token;  // trimmed; none when missing, not a string or blank
  std::string model;                 // trimmed; the default model when missing, not a string or blank
};
token_reply read_token_reply(const nlohmann::json& body);

}  // namespace qbk::speech_stream
