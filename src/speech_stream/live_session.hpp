// The live speech-to-text session of an interview: a short-lived token from
// the backend, a websocket to the Gemini Live service set up as a silent
// transcriber with manual activity marks, the audio it is given, and one text
// per finished turn. The interview side drives it only through this handle.
//
//   auto s = start_live_session(email, token, interview_id);  // worker thread
//   auto tx = clone_live_stt_sender(*s);                             // voice-activity thread
//   tx.send(LiveSttMessage{LiveSttMessage::kind::activity_start});
//   pcm16_to_le_bytes(tx, samples);
//   tx.send(LiveSttMessage{LiveSttMessage::kind::activity_end});
//   auto text = recv_live_transcript(*s, 1200ms);                    // under the owner's lock
//   close_live_stt_session(std::move(*s));
//
// A session that has ended by itself (the service closed, a send failed)
// keeps answering: sends are dropped, requests give none at once, received
// texts that were delivered before the end still come out. Lifecycle and
// threads: README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "speech_stream/live_messages.hpp"  // live_path, default_live_model
#include "speech_stream/live_queue.hpp"

namespace qbk::speech_stream {

// A command to the running session.
struct LiveSttMessage {
  enum class kind {
    audio,               // `audio`: 16 kHz mono 16-bit little-endian samples, sent in chunks of 3200 bytes
    activity_start,      // empties the pending text
    activity_end,        // the turn is delivered on the service's turn completion or after 350 ms
    transcript_request,  // `reply` gets the pending text, trimmed; nothing changes
    close,               // closes the websocket; the session ends
  };
  kind what = kind::close;
  std::vector<std::uint8_t> audio;
  queue_sender<std::string> reply;

  LiveSttMessage() = default;
  explicit LiveSttMessage(kind k, std::vector<std::uint8_t> bytes = {}, queue_sender<std::string> reply_to = {})
      : what(k), audio(std::move(bytes)), reply(std::move(reply_to)) {}
};

using live_stt_sender = queue_sender<LiveSttMessage>;

// One running session. Move-only; releasing it without close_live_stt_session
// detaches the session thread, which ends once no command sender is left.
struct LiveSttSession {
  live_stt_sender commands;
  queue_receiver<std::string> transcripts;  // one text per turn, untrimmed, possibly empty
  std::thread thread;                       // "gemini-live-stt"

  LiveSttSession() = default;
  LiveSttSession(LiveSttSession&&) noexcept = default;
  LiveSttSession& operator=(LiveSttSession&& o) noexcept {
    if (thread.joinable()) thread.detach();
    commands = std::move(o.commands);
    transcripts = std::move(o.transcripts);
    thread = std::move(o.thread);
    return *this;
  }
  ~LiveSttSession() {
    if (thread.joinable()) thread.detach();
  }
};

// Time as the session loop sees it; tests put their own in place so that the
// 20 ms rounds and the 350 ms turn deadline pass without waiting for real.
struct live_clock {
  virtual ~live_clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

struct live_stt_settings {
  std::string backend_url;  // the backend API base (token request)
  std::string live_url;     // wss://host of the Gemini Live service (the path is ours)
  std::chrono::milliseconds token_timeout{15000};
  std::chrono::milliseconds setup_timeout{20000};
  // A black-holed host must not hold the session thread forever.
  std::chrono::milliseconds connect_timeout{15000};
  // A send the connection does not take in this time (the service stopped
  // reading, the network drops everything) fails, and the session ends as on
  // any failed audio send; the close waits at most close_timeout.
  std::chrono::milliseconds send_timeout{10000};
  std::chrono::milliseconds close_timeout{5000};
  int send_buffer_bytes = 0;  // tests only: see platform::websocket_options
  std::chrono::milliseconds round{20};
  std::chrono::milliseconds turn_deadline{350};
  std::shared_ptr<live_clock> clock;  // null: the steady clock and real sleeps
  std::string extra_ca_file;          // tests only: see platform::websocket_options
};

// any thread. The endpoint settings of this process.
live_stt_settings default_live_stt_settings();

// Blocking worker thread: at most the token time-out plus the setup time-out.
// The running session, or one error text (error::message): "gemini token
// request failed: {}", "gemini token error: {}", "gemini token parse error:
// {}", "gemini token missing in response", "failed to spawn gemini-live
// thread: {}", "gemini-live setup timed out", or a setup error of the session
// thread ("ws request build failed: {}", "auth header parse failed: {}", "ws
// connect failed: {}", "setup send failed: {}", "ws closed before
// setupComplete: {}", "reader ended before setupComplete").
result<LiveSttSession> start_live_session(const std::string& email, const std::string& access_token,
                                                 const std::string& interview_session_id);
result<LiveSttSession> start_live_session(const std::string& email, const std::string& access_token,
                                                 const std::string& interview_session_id,
                                                 const live_stt_settings& settings);

// any thread. Another sending end of the session's command queue.
live_stt_sender clone_live_stt_sender(const LiveSttSession& session);

// any thread, never blocks. The samples as one audio command (low byte
// first); nothing for an empty span; dropped when the session has ended.
void pcm16_to_le_bytes(live_stt_sender& sender, std::span<const std::int16_t> samples);

// any thread; blocks up to timeout. The session's pending text, trimmed; none
// when it is empty, the session has ended (at once) or no reply came in time.
std::optional<std::string> request_live_transcript(live_stt_sender& sender, std::chrono::milliseconds timeout);

// Blocks up to timeout; callers sharing the session guard it with a lock.
// The next delivered turn, trimmed; none when it is empty (it is used up all
// the same), nothing came in time, or the session has ended with nothing left.
std::optional<std::string> recv_live_transcript(LiveSttSession& session, std::chrono::milliseconds timeout);

// Sends the close command and waits for the session thread to end (that
// includes the websocket's close frame, bounded by the client's close
// time-out). Returns at once for a session that had already ended.
void close_live_stt_session(LiveSttSession&& session);

}  // namespace qbk::speech_stream
