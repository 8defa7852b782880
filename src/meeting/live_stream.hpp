// The meeting's live stream to the streaming speech-to-text service: the
// credential from the backend, the websocket (direct to the listen endpoint
// or through the backend's relay), the audio writer and the result reader,
// and the reconnection while the meeting runs (README.md).
//
// One session runs on the capture's live-transcript thread until it returns;
// the writer and the reader take turns on that thread (the writer's 250 ms
// tick, the reader's waits in between). The capture never depends on the
// stream: its errors are only logged, and the pages learn from notice lines
// when the live transcript stops and resumes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "meeting/capture.hpp"

namespace qbk::meeting {

struct stream_settings {
  std::string backend_url;  // the backend API base (credential request; relay host)
  std::string listen_url;   // the listen endpoint, wss://host/v1/listen
  std::chrono::milliseconds key_timeout{10000};
  // A black-holed host must not hang a meeting's stream forever.
  std::chrono::milliseconds connect_timeout{15000};
  // A send that the connection does not take in this time (the service
  // stopped reading, the network drops everything) ends the connection as a
  // drop: the pages are told and a new one follows. The closing handshake
  // waits at most close_timeout.
  std::chrono::milliseconds send_timeout{10000};
  std::chrono::milliseconds close_timeout{5000};
  // Tests only: the socket's send buffer (platform::websocket_options).
  int send_buffer_bytes = 0;
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds keepalive_after{5000};
  // The pause before a reconnection doubles from the first to the longest;
  // a connection that streamed for `healthy_after` starts it over.
  std::chrono::milliseconds reconnect_first{1000};
  std::chrono::milliseconds reconnect_longest{30000};
  std::chrono::milliseconds healthy_after{30000};
  // Per-message figures are logged as one summary line per interval, never
  // one line per message.
  std::chrono::milliseconds log_every{30000};
  // A larger message from the service ends the connection.
  std::size_t max_message_bytes = 16 * 1024 * 1024;
  std::string extra_ca_file;  // tests only: see platform::websocket_options
};

// any thread. The endpoint settings of this process.
stream_settings default_stream_settings();

inline constexpr std::string_view listen_query =
    "?encoding=linear16&sample_rate=16000&channels=1&diarize=true&model=nova-3&language=multi"
    "&interim_results=true&utterance_end_ms=1000&smart_format=true&punctuate=true";
inline constexpr std::string_view replay_error_text = "Meeting stream disconnected; replay supported";
inline constexpr std::size_t max_audio_frame_bytes = 32000;

// What the pages get as "meeting-transcript-chunk" lines (speaker 0) when the
// live transcript stops and comes back; never kept with the transcript.
inline constexpr std::string_view live_interrupted_notice =
    "[Live transcript interrupted: reconnecting. The recording goes on.]";
inline constexpr std::string_view live_resumed_notice = "[Live transcript resumed]";
inline constexpr std::string_view live_unavailable_notice =
    "[Live transcript unavailable for the rest of this meeting. The recording goes on.]";

// The live-transcript thread; blocks until the capture stops or the stream
// fails for good. Every connection that ends while the capture runs, and
// every failure that may pass (the network, the service, a reply cut short),
// is followed by a new connection after a growing pause; the new one sends
// on from the first sample the last one did not send. Returns at once, with
// its text, on a failure that a new attempt cannot mend: "Deepgram key
// request failed: HTTP {}" for 4xx statuses but 408 and 429, "No key in
// response", "Proxy mode missing proxy_url", "Failed to build WS request:
// {}". Success once the capture has stopped.
result<void> run_meeting_stream(const meeting::live_stream_request& request,
                                const stream_settings& settings);

class recorder;
// Start-up: hands `r`'s capture its live-transcript hooks.
void register_live_stream(recorder& r);

}  // namespace qbk::meeting
