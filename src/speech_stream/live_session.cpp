/*
 * Runs a live speech-to-text session: it fetches a token over HTTP, then starts a thread that owns
 * a websocket and works in rounds. Callers reach that thread only through queues: commands and
 * audio go in, finished transcripts come out, and a third queue carries the one setup result. The
 * thread connects, sends the setup message and waits for setupComplete before it reads any
 * command. Since the socket and the collected text are used by that thread alone, they need no
 * lock here. Closing the session, or releasing every command sender, ends the loop.
 */
#include "speech_stream/live_session.hpp"

#include <deque>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/client.hpp"
#include "backend/endpoints.hpp"
#include "backend/http_status.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "speech_stream/live_messages.hpp"
#include "platform/thread_name.hpp"
#include "platform/websocket.hpp"

namespace qbk::speech_stream {
namespace {

using common::log_line;
using steady = std::chrono::steady_clock;

unexpected_error live_fail(std::string text) { return unexpected_error(error{"gemini_live", 0, std::move(text), {}}); }

// Used when the settings carry no clock. The round loop takes both time and sleep from live_clock,
// so a substitute clock controls turn deadlines and pacing together.
struct real_clock final : live_clock {
  steady::time_point now() override { return steady::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

// Success, or the setup error text.
using setup_result = std::optional<std::string>;

// Moved whole into the session thread. When the thread ends, these queue ends are destroyed with
// it: later command sends then fail, and a caller waiting for a transcript learns that the queue
// is finished.
struct thread_inputs {
  queue_sender<setup_result> setup;
  queue_receiver<LiveSttMessage> commands;
  queue_sender<std::string> transcripts;
  std::string token;
  std::string model;
  live_stt_settings settings;
};

// The service's side of the socket as events. The websocket client reads on
// its own I/O thread; this drains what it has read, so it plays the reader
// task: after it has reported how the socket ended, it reports nothing more.
class socket_events {
 public:
  explicit socket_events(platform::websocket& ws) : ws_(ws) {}

  enum class outcome { frame, idle, ended };
  // Waits up to `wait` for one frame and adds its events (a closed socket
  // gives one closed event). `ended` once the reader has stopped, and from
  // then on; a stream that stopped without a close frame gives no event.
  outcome next(std::chrono::milliseconds wait, std::vector<LiveSttEvent>& out) {
    if (ended_) return outcome::ended;
    auto frame = ws_.receive(wait);
    if (frame) {
      handle_live_server_message(frame->data, out);
      return outcome::frame;
    }
    // The error code carries a websocket_failure value. A time-out leaves ended_ unset, so the
    // next call reads again; the other failures are final.
    const auto kind = static_cast<platform::websocket_failure>(frame.error().code);
    if (kind == platform::websocket_failure::timeout) return outcome::idle;
    ended_ = true;
    if (kind == platform::websocket_failure::ended) {
      without_close_ = true;
      return outcome::ended;
    }
    out.push_back({LiveSttEvent::kind::closed, describe_end(frame.error())});
    // Reported as a frame so that the caller handles the closed event; the next call then returns
    // ended.
    return outcome::frame;
  }
  bool ended() const { return ended_; }
  // The stream stopped with neither a close frame nor a read error.
  bool ended_without_close() const { return without_close_; }

 private:
  // The peer's close frame takes precedence over the local error text. Code 1000 with reason "bye"
  // gives "close code 1000: bye".
  std::string describe_end(const error& e) const {
    if (auto peer = ws_.peer_close()) {
      if (peer->code == 0) return "close frame without a code";
      return peer->reason.empty() ? fmt::format("close code {}", peer->code)
                                  : fmt::format("close code {}: {}", peer->code, peer->reason);
    }
    return "read error: " + e.message;
  }
  platform::websocket& ws_;
  bool ended_ = false;
  bool without_close_ = false;
};

// The session's state while running.
struct running_session {
  // The references point at objects owned by run_live_session, which must outlive this struct.
  platform::websocket& ws;
  socket_events& reader;
  queue_receiver<LiveSttMessage>& commands;
  queue_sender<std::string>& transcripts;
  const live_stt_settings& s;
  live_clock& clock;
  std::deque<LiveSttEvent> backlog;  // events read together with setupComplete
  // Transcription pieces joined in order of arrival, emptied by a delivery or by the next
  // activity_start.
  std::string pending;
  // Set only between activity_end and the delivery of that turn, so it also tells whether a
  // transcript is owed.
  std::optional<steady::time_point> deadline;
  bool close = false;
  bool seen_end = false;

  // false: take the close path.
  bool take_commands() {
    for (;;) {
      receive_status status;
      auto command = commands.try_receive(&status);
      // A finished queue also yields no command, so this test must come before the one for an
      // empty queue, or the session would keep running with no one left to command it.
      if (status == receive_status::finished) return false;
      if (!command) return true;
      switch (command->what) {
        case LiveSttMessage::kind::audio:
          // After a failed send the remaining audio is skipped, but the drain goes on, so a
          // transcript request behind it is still answered.
          if (!close) send_audio(command->audio);
          break;
        case LiveSttMessage::kind::activity_start:
          // A new turn starts clean: earlier text goes, and a transcript still owed is no longer
          // delivered.
          pending.clear();
          deadline.reset();
          (void)ws.send_text(activity_start_message());
          break;
        case LiveSttMessage::kind::activity_end:
          (void)ws.send_text(activity_end_message());
          // With a turn_deadline of 2 s, an activity_end handled at 10 s makes the transcript due
          // at 12 s at the latest, give or take a round.
          deadline = clock.now() + s.turn_deadline;
          break;
        // Answers with the text so far and leaves pending as it is, so the same text is still
        // delivered at the end of the turn.
        case LiveSttMessage::kind::transcript_request:
          (void)command->reply.send(std::string(common::trim_unicode_space(pending)));
          break;
        case LiveSttMessage::kind::close:
          return false;
      }
    }
  }

  // A buffer of 7000 bytes goes out as messages of 3200, 3200 and 600 bytes.
  void send_audio(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t off = 0; off < bytes.size(); off += audio_chunk_bytes) {
      const auto n = std::min(audio_chunk_bytes, bytes.size() - off);
      if (!ws.send_text(audio_message(std::span(bytes.data() + off, n)))) {
        close = true;  // the rest of this buffer is dropped
        return;
      }
    }
  }

  // One round's events; true when a turn completion was seen.
  bool take_events() {
    bool turn_complete = false;
    auto handle = [&](const LiveSttEvent& e) {
      switch (e.what) {
        case LiveSttEvent::kind::text:
          pending += e.text;
          break;
        case LiveSttEvent::kind::turn_complete:
          // A completion counts only while a transcript is owed. One that arrives before
          // activity_end, for instance from an earlier turn, is ignored.
          if (deadline) turn_complete = true;
          break;
        case LiveSttEvent::kind::closed:
          log_line("[gemini-live] ws closed: " + common::escape_log_text(e.text));
          close = true;
          break;
        // The end of generation does not end the turn; only turnComplete or the deadline does.
        case LiveSttEvent::kind::setup_complete:
        case LiveSttEvent::kind::generation_complete:
          break;
      }
    };
    // These events arrived before anything the reader can return now, so they go first to keep the
    // text in order. The backlog is empty after the first round.
    for (; !backlog.empty(); backlog.pop_front()) handle(backlog.front());
    std::vector<LiveSttEvent> events;
    for (;;) {
      events.clear();
      const auto got = reader.next(std::chrono::milliseconds(0), events);
      for (const auto& e : events) handle(e);
      // Zero wait and repeat: this takes whatever has already been read and stops at idle, so a
      // round does not block on the socket.
      if (got == socket_events::outcome::frame) continue;
      if (got == socket_events::outcome::ended && reader.ended_without_close() && !seen_end) {
        // A stream that just stops is as dead as a closed one; left running,
        // the session would swallow audio until a send happened to fail.
        seen_end = true;
        handle({LiveSttEvent::kind::closed, "the stream ended without a close frame"});
      }
      break;
    }
    return turn_complete;
  }

  // Sends one transcript per owed turn, on completion or at the deadline, whichever is seen first.
  // Empty text is sent too, which lets the waiting caller return early instead of sitting out its
  // time-out. Pieces that come after the delivery gather in pending until the next activity_start
  // clears them.
  void deliver_if_due(bool turn_complete) {
    if (!deadline || !(turn_complete || clock.now() >= *deadline)) return;
    (void)transcripts.send(std::exchange(pending, {}));
    deadline.reset();
  }

  // Commands come before events, so an activity_end sets its deadline before a completion is
  // looked for in the same round. A close seen among the events wins over a completion next to it:
  // the round ends without a delivery. The sleep sets the pace, so a command may wait about one
  // round before it is handled.
  void run() {
    for (;;) {
      if (!take_commands()) return;
      if (close) return;
      const bool turn_complete = take_events();
      if (close) return;
      deliver_if_due(turn_complete);
      clock.sleep(s.round);
    }
  }
};

void run_live_session(thread_inputs in) {
  auto& s = in.settings;
  std::shared_ptr<live_clock> clock = s.clock ? s.clock : std::make_shared<real_clock>();
  // The send result is ignored because the caller may have stopped waiting and dropped its
  // receiver.
  auto setup_failed = [&](std::string text) { (void)in.setup.send(setup_result(std::move(text))); };

  platform::websocket_options options;
  options.url = s.live_url + std::string(live_path);
  options.connect_timeout = s.connect_timeout;
  options.send_timeout = s.send_timeout;
  options.close_timeout = s.close_timeout;
  options.send_buffer_bytes = s.send_buffer_bytes;
  options.extra_ca_file = s.extra_ca_file;
  const std::string authorization = "Token " + in.token;
  // The token comes from a network reply, so the header text is checked before the request is
  // built.
  if (!platform::is_safe_header_text(authorization))
    return setup_failed("auth header parse failed: failed to parse header value");
  options.headers = {{"Authorization", authorization}};
  auto ws = platform::websocket::connect(options);
  if (!ws) {
    // Separates a request that could not be built from a connection that failed, so the caller's
    // error text tells them apart.
    if (static_cast<platform::websocket_failure>(ws.error().code) == platform::websocket_failure::refused_input)
      return setup_failed("ws request build failed: " + ws.error().message);
    return setup_failed("ws connect failed: " + ws.error().message);
  }
  if (auto sent = (*ws)->send_text(setup_message(in.model)); !sent)
    return setup_failed("setup send failed: " + sent.error().message);

  socket_events reader(**ws);
  std::deque<LiveSttEvent> backlog;
  bool set_up = false;
  while (!set_up) {
    std::vector<LiveSttEvent> events;
    // A closed socket arrives as an event and is handled below, so ended here means that the
    // stream stopped without one. An idle second simply goes round again; setup_timeout limits the
    // caller's wait, not this loop.
    if (reader.next(std::chrono::milliseconds(1000), events) == socket_events::outcome::ended)
      return setup_failed("reader ended before setupComplete");
    for (auto& e : events) {
      // One frame can carry setupComplete and content. If it also holds the text "hi", that event
      // follows setup_complete in the list and is kept for the first round; events ahead of
      // setup_complete are dropped.
      if (set_up) {
        backlog.push_back(std::move(e));
      } else if (e.what == LiveSttEvent::kind::setup_complete) {
        set_up = true;
      } else if (e.what == LiveSttEvent::kind::closed) {
        return setup_failed("ws closed before setupComplete: " + e.text);
      }
    }
  }
  // A caller that gave up has released the command senders: the first round
  // sees that and closes.
  (void)in.setup.send(setup_result());
  in.setup.release();

  // Filled by position: after the backlog come pending, deadline, close and seen_end. A change to
  // the order of the struct's fields must be made here too.
  running_session session{**ws, reader, in.commands, in.transcripts, s, *clock, std::move(backlog), {}, {}, false, false};
  session.run();

  (void)(*ws)->close(0, "");  // a close frame without code or reason; failures change nothing now
  log_line("[gemini-live] session ended");
}

void live_session_thread(thread_inputs in) {
  platform::name_this_thread("gemini-live-stt");
  run_live_session(std::move(in));
}

}  // namespace

live_stt_settings default_live_stt_settings() {
  live_stt_settings s;
  s.backend_url = backend::endpoint_settings().backend_url;
  s.live_url = backend::endpoint_settings().gemini_url;
  return s;
}

result<LiveSttSession> start_live_session(const std::string& email, const std::string& access_token,
                                                 const std::string& interview_session_id) {
  return start_live_session(email, access_token, interview_session_id, default_live_stt_settings());
}

// Blocks the caller twice: for the token request, then for up to setup_timeout while the new
// thread connects. Each failing stage returns its own error text, and a session is returned only
// after the thread has reported setup as complete.
result<LiveSttSession> start_live_session(const std::string& email, const std::string& access_token,
                                                 const std::string& interview_session_id,
                                                 const live_stt_settings& settings) {
  backend::request token_request;
  token_request.path = "/api/interview/gemini-live-token";
  token_request.sign_in = backend::credentials{email, access_token};
  token_request.headers = {{"X-Interview-Session", interview_session_id}, {"Content-Type", "application/json"}};
  token_request.total_timeout = settings.token_timeout;
  token_request.connect_timeout = settings.token_timeout;
  // A refused token is reported with its status like any other refusal.
  token_request.session_expiry = false;
  auto reply = backend::send(settings.backend_url, std::move(token_request));
  if (!reply) return live_fail("gemini token request failed: " + reply.error().message);
  if (reply->status < 200 || reply->status > 299)
    return live_fail("gemini token error: " + backend::status_text(reply->status));
  // Tested before parsing, so a truncated reply is reported as cut short and not as invalid JSON.
  if (!reply->body_complete) return live_fail("gemini token parse error: the reply was cut short");
  auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) return live_fail("gemini token parse error: the reply is not JSON");
  auto fields = read_token_reply(body);
  if (!fields.token) return live_fail("gemini token missing in response");

  auto [command_tx, command_rx] = make_queue<LiveSttMessage>();
  auto [transcript_tx, transcript_rx] = make_queue<std::string>();
  auto [setup_tx, setup_rx] = make_queue<setup_result>();
  LiveSttSession session;
  try {
    // The thread gets its own copy of the settings and sole ownership of its queue ends, so it
    // does not depend on this call's locals and can outlast it.
    session.thread = std::thread(live_session_thread, thread_inputs{std::move(setup_tx), std::move(command_rx),
                                                                   std::move(transcript_tx), std::move(*fields.token),
                                                                   std::move(fields.model), settings});
  } catch (const std::system_error& e) {
    return live_fail(std::string("failed to spawn gemini-live thread: ") + e.what());
  }
  // Moving a sender leaves the sender count unchanged, so the running thread cannot mistake this
  // hand-over for a finished queue.
  session.commands = std::move(command_tx);
  session.transcripts = std::move(transcript_rx);

  // Two optionals are nested here: an empty outer one means no report came, an empty inner one
  // means success, and a text inside is the setup error.
  auto outcome = setup_rx.receive(settings.setup_timeout);
  if (!outcome) return live_fail("gemini-live setup timed out");  // the session detaches the thread
  if (*outcome) return live_fail(std::move(**outcome));
  log_line("[gemini-live] session ready");
  return session;
}

// The copy counts as a sender of its own and keeps the command queue open even after the session's
// sender is released.
live_stt_sender clone_live_stt_sender(const LiveSttSession& session) { return session.commands; }

// Queues the samples as one audio command, low byte first whatever the host's byte order: -2 is
// 0xFFFE and becomes FE FF. An empty span queues nothing, and samples sent after the session
// thread has ended are dropped.
void pcm16_to_le_bytes(live_stt_sender& sender, std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  LiveSttMessage m{LiveSttMessage::kind::audio, std::vector<std::uint8_t>(samples.size() * 2), {}};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto u = static_cast<std::uint16_t>(samples[i]);
    m.audio[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    m.audio[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  (void)sender.send(std::move(m));
}

// Asks for the text of the current turn without ending it. Each request brings its own reply
// queue, so answers cannot get mixed up between callers. If the thread ends with the request still
// queued, the reply sender is destroyed with it and the wait stops early.
std::optional<std::string> request_live_transcript(live_stt_sender& sender, std::chrono::milliseconds timeout) {
  auto [reply_tx, reply_rx] = make_queue<std::string>();
  if (sender.send(LiveSttMessage{LiveSttMessage::kind::transcript_request, {}, std::move(reply_tx)})) return std::nullopt;
  auto text = reply_rx.receive(timeout);
  if (!text) return std::nullopt;
  std::string trimmed(common::trim_unicode_space(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// None can mean a time-out, an ended session or a turn without speech; the caller cannot tell
// which.
std::optional<std::string> recv_live_transcript(LiveSttSession& session, std::chrono::milliseconds timeout) {
  auto text = session.transcripts.receive(timeout);
  if (!text) return std::nullopt;
  std::string trimmed(common::trim_unicode_space(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// An explicit close command is needed because cloned senders may keep the queue open. It queues
// behind earlier commands, so audio sent before it is still handled first if the socket works. The
// join comes before the releases and waits for the thread to finish its socket close; if the
// thread has already ended, the send fails harmlessly and the join returns at once.
void close_live_stt_session(LiveSttSession&& session) {
  (void)session.commands.send(LiveSttMessage{LiveSttMessage::kind::close, {}, {}});
  if (session.thread.joinable()) session.thread.join();
  session.commands.release();
  session.transcripts.release();
}

}  // namespace qbk::speech_stream
