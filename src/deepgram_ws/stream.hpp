// The meeting's live stream to the streaming speech-to-text service: the
// credential from the backend, the websocket (direct to the listen endpoint
// or through the backend's relay), the audio writer and the result reader,
// and the narrow reconnection rule of the relay.
//
// One session runs on the capture's live-transcript thread until it returns;
// the writer and the reader take turns on that thread (the writer's 250 ms
// tick, the reader's waits in between). Its errors are only logged by the
// capture: the capture never depends on the stream.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "meeting_capture/capture.hpp"

namespace qbk::deepgram_ws {

struct stream_settings {
  std::string backend_url;  // the backend API base (credential request; relay host)
  std::string listen_url;   // the listen endpoint, wss://host/v1/listen
  std::chrono::milliseconds key_timeout{10000};
  // A black-holed host must not hang a meeting's stream forever.
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds keepalive_after{5000};
  std::chrono::milliseconds retry_pause{2000};
  std::string extra_ca_file;  // tests only: see platform::websocket_options
};

// any thread. The endpoint settings of this process.
stream_settings default_stream_settings();

inline constexpr std::string_view listen_query =
    "?encoding=linear16&sample_rate=16000&channels=1&diarize=true&model=nova-3&language=multi"
    "&interim_results=true&utterance_end_ms=1000&smart_format=true&punctuate=true";
inline constexpr std::string_view replay_error_text = "Meeting stream disconnected; replay supported";
inline constexpr std::size_t max_audio_frame_bytes = 32000;

// The live-transcript thread; blocks until the stream is over. Up to three
// attempts while relay streams end with the capture still running; every
// other error is returned at once. Error texts (error::message): "Failed to
// fetch Deepgram key: {}", "Deepgram key request failed: HTTP {}", "Failed to
// parse key response: {}", "Proxy mode missing proxy_url", "No key in
// response", "Failed to build WS request: {}", "WebSocket connect failed: {}",
// "Meeting stream disconnected; replay supported", "Meeting stream
// disconnected".
result<void> run_meeting_stream(const meeting_capture::live_stream_request& request,
                                const stream_settings& settings);

// One attempt of the above: credential, connection, streaming, close.
result<void> connect_meeting_stream(const meeting_capture::live_stream_request& request,
                                    const stream_settings& settings);

// Start-up: hands the capture its live-transcript hooks.
void register_deepgram_ws();

}  // namespace qbk::deepgram_ws
