// The interview's live speech-to-text session: the messages on the wire, the
// handle's queues, and whole sessions against a loopback websocket peer and a
// loopback backend for the token. A stepped clock stands in for the 20 ms
// rounds where the 350 ms turn deadline is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "speech_stream/live_messages.hpp"
#include "speech_stream/live_session.hpp"
#include "support/fake_backend.hpp"
#include "support/wait.hpp"
#include "support/ws_peer.hpp"

using namespace qbk::speech_stream;
using namespace std::chrono_literals;
using qbk::test::ws_peer;
using qbk::test::ws_peer_connection;

namespace {

using steady = std::chrono::steady_clock;

// ---- a scripted Gemini Live peer ------------------------------------------

// Answers every client message with what `respond` returns for it; records
// what came. The setup message is answered with setupComplete unless the
// script says otherwise.
class live_peer {
 public:
  using responder = std::function<std::vector<std::string>(const std::string& message)>;
  // The peer's threads may call serve as soon as peer_ is built, so respond_ has to be initialised
  // before it. The member order below gives that, not the order of this list.
  explicit live_peer(responder respond, qbk::test::ws_peer_options options = {})
      : respond_(std::move(respond)), peer_([this](ws_peer_connection& c) { serve(c); }, std::move(options)) {}

  std::string url() const { return peer_.url(""); }
  std::vector<std::string> received() const {
    std::lock_guard lock(m_);
    return received_;
  }
  // Stays empty while serve is still reading. It is set under the same lock as ended_, so wait for
  // ended() first and the value read here is final.
  std::optional<std::pair<std::uint16_t, std::string>> client_close() const {
    std::lock_guard lock(m_);
    return close_;
  }
  bool ended() const {
    std::lock_guard lock(m_);
    return ended_;
  }
  template <class P>
  bool wait_for(P pred) const {
    // Polls every 10 ms for up to 10 s and gives back whether pred came true. The predicates call
    // accessors that take m_, so this must not be called with m_ held.
    return qbk::test::wait_until(pred, 10s, 10ms);
  }
  const ws_peer& sockets() const { return peer_; }

 private:
  void serve(ws_peer_connection& c) {
    // Serves one connection until read() has no more frames. The client's close is recorded after
    // the loop, not inside it.
    while (auto frame = c.read()) {
      {
        // The message is recorded before its replies go out, so a test that has seen the effect of
        // a reply also finds the message in received(). The lock ends with this block: a "<sleep>"
        // reply would otherwise hold up every accessor for the length of the pause.
        std::lock_guard lock(m_);
        received_.push_back(frame->data);
      }
      // Replies go out in the order given, so a script can mix frames and commands:
      // {setup_complete, "<sleep>100", "<close>"} completes the setup, pauses 100 ms and then
      // closes.
      for (const auto& reply : respond_(frame->data)) {
        if (reply == "<close>") {
          // Code and reason show up in the client's error text; the starting test expects "close
          // code 1000: done".
          c.close(1000, "done");
        } else if (reply == "<drop>") {
          // Ends the stream without a close frame, which the client must report differently from a
          // close: "reader ended before setupComplete" instead of a code.
          c.drop();
        } else if (reply == "<stall>") {
          c.stall();
        } else if (reply.starts_with("<sleep>")) {
          // A slow peer: the pause is what the case is about.
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(reply.substr(7))));
        } else {
          c.write_text(reply);
        }
      }
    }
    std::lock_guard lock(m_);
    close_ = c.client_close();
    ended_ = true;
  }

  responder respond_;
  mutable std::mutex m_;
  std::vector<std::string> received_;
  std::optional<std::pair<std::uint16_t, std::string>> close_;
  bool ended_ = false;
  ws_peer peer_;  // last: its threads stop before the rest goes
};

// A plain prefix test. It holds because the setup message is byte exact and opens with its single
// top-level key.
bool is_setup(const std::string& m) { return m.starts_with(R"({"setup":)"); }
const std::string setup_complete = R"({"setupComplete":{}})";
// One piece of heard text, without an end of turn. Blanks at the ends matter, because the session
// joins pieces as they come: "hello" and " world" give "hello world".
std::string piece(const std::string& text) {
  return nlohmann::json{{"serverContent", {{"inputTranscription", {{"text", text}}}}}}.dump();
}
const std::string turn_complete = R"({"serverContent":{"turnComplete":true}})";

// A clock that moves only when the test lets the session's loop take one
// more round: deterministic rounds and deadlines.
class stepped_clock final : public live_clock {
 public:
  steady::time_point now() override {
    std::lock_guard lock(m_);
    return t_;
  }
  void sleep(std::chrono::milliseconds d) override {
    std::unique_lock lock(m_);
    // Counted before the wait, so a test that sees the new count knows that the loop has finished
    // its round and is parked here.
    ++asleep_;
    cv_.notify_all();
    // One permit releases one sleep. After run_free the wait passes without a permit, and the
    // check below keeps allowed_ from going negative.
    cv_.wait(lock, [&] { return allowed_ > 0 || free_; });
    if (allowed_ > 0) --allowed_;
    // Time moves after the permit is given and by exactly d, so with 20 ms sleeps n steps advance
    // the clock by 20n ms however slow the machine is.
    t_ += d;
  }
  // Waits until the loop sleeps for the n-th time (its rounds so far).
  bool wait_asleep(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return asleep_ >= n; });
  }
  // Lets one round run and waits until it is over.
  bool step() {
    // The loop must already be parked in sleep when this is called. If a round were still running,
    // its own arrival in sleep would raise asleep_ and step would return before the permitted
    // round had run. Hence the wait_asleep(1) before the first step.
    std::unique_lock lock(m_);
    const int before = asleep_;
    ++allowed_;
    cv_.notify_all();
    return cv_.wait_for(lock, 10s, [&] { return asleep_ > before; });
  }
  int rounds() {
    std::lock_guard lock(m_);
    return asleep_;
  }
  // Call this before closing a session that uses the clock: a loop parked in sleep without a
  // permit could not get round to the close. From then on the clock still advances by d per sleep,
  // but no real time passes.
  void run_free() {
    std::lock_guard lock(m_);
    free_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  steady::time_point t_{};
  int asleep_ = 0;
  int allowed_ = 0;
  bool free_ = false;
};

// A backend that already answers the token request. The default token has blanks and a line feed
// around it, so sessions started with it also depend on the trimming; its model is the one
// expected in the setup message of the turn test.
struct backend_with_token {
  qbk::test::fake_backend backend;
  explicit backend_with_token(const std::string& reply = R"({"token":"  tok-9 \n","model":"models/m-1"})") {
    backend.script("POST", "/api/interview/gemini-live-token", {{200, reply}});
  }
};

// The 5 s limits are generous so that a slow machine does not fail a case by accident. Cases about
// a time-out shorten the one they check.
live_stt_settings settings_for(const qbk::test::fake_backend& backend, const std::string& live_url) {
  live_stt_settings s;
  s.backend_url = backend.base_url();
  s.live_url = live_url;
  s.connect_timeout = 5s;
  s.setup_timeout = 5s;
  return s;
}

// The caller, access token and interview id are fixed here; the token request test looks for the
// same three values in the headers.
qbk::result<LiveSttSession> start(const live_stt_settings& s) {
  return start_live_session("ana@example.test", "access-1", "iv-42", s);
}

// Expects an audio message: the base64 result is dereferenced without a check, so pass in messages
// already picked out by their "audio" key.
std::string audio_of(const std::string& message) {
  auto j = nlohmann::json::parse(message);
  return *qbk::common::base64_decode(j["realtime_input"]["audio"]["data"].get<std::string>());
}

}  // namespace

// ---- the wire --------------------------------------------------------------

TEST(GeminiLiveMessages, OurMessagesAreByteExact) {
  // Compared as text, not as parsed JSON, so the order of keys and the mix of camelCase and
  // snake_case names are fixed too.
  EXPECT_EQ(setup_message("models/gemini-3.1-flash-live-preview"),
            R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"]},"inputAudioTranscription":{},)"
            R"("model":"models/gemini-3.1-flash-live-preview","realtimeInputConfig":{"automatic_activity_detection":)"
            R"({"disabled":true}},"systemInstruction":{"parts":[{"text":"You are a silent transcription service. )"
            R"(Do not answer questions. Reply only with: ok."}],"role":"user"}}})");
  // The lengths catch a stray or missing blank in the constants, which is hard to spot by eye in
  // the long literals above.
  EXPECT_EQ(transcriber_instruction.size(), 85u);
  EXPECT_EQ(default_live_model.size(), 36u);
  // These bytes encode to "+" and "/" and need padding: 01 00 fe gives "AQD+" and the single ff
  // gives "/w==". That pins the standard base64 alphabet; the URL variant would give "-" and "_".
  const std::vector<std::uint8_t> bytes{0x01, 0x00, 0xfe, 0xff};
  EXPECT_EQ(audio_message(bytes), R"({"realtime_input":{"audio":{"data":"AQD+/w==","mimeType":"audio/pcm;rate=16000"}}})");
  EXPECT_EQ(activity_start_message(), R"({"realtime_input":{"activityStart":{}}})");
  EXPECT_EQ(activity_end_message(), R"({"realtime_input":{"activityEnd":{}}})");
}

// The rows pin three rules. setupComplete counts by its presence, even when null or 1. The two
// completion flags count when they are the boolean true, so the string "true" gives nothing. The
// events follow a fixed order (setup, text, turn, generation), not the order of keys in the frame.
// Malformed JSON, a wrong shape or ill-formed UTF-8 yields no events and no exception.
TEST(GeminiLiveMessages, ServerMessagesBecomeEventsInTheirOrder) {
  using k = LiveSttEvent::kind;
  struct row {
    std::string frame;
    std::vector<LiveSttEvent> events;
  };
  const std::vector<row> rows = {
      {R"({"setupComplete":{}})", {{k::setup_complete, ""}}},
      {R"({"setupComplete":null})", {{k::setup_complete, ""}}},
      {R"({"serverContent":{"inputTranscription":{"text":""}}})", {}},
      {R"({"serverContent":{"inputTranscription":{"text":"  "}}})", {{k::text, "  "}}},
      {R"({"serverContent":{"inputTranscription":{"text":3}}})", {}},
      {R"({"serverContent":{"turnComplete":"true"}})", {}},
      {R"({"serverContent":{"turnComplete":false,"generationComplete":true}})", {{k::generation_complete, ""}}},
      {R"({"serverContent":{"generationComplete":true,"turnComplete":true,"inputTranscription":{"text":" b"}},)"
       R"("setupComplete":1})",
       {{k::setup_complete, ""}, {k::text, " b"}, {k::turn_complete, ""}, {k::generation_complete, ""}}},
      {R"({"serverContent":[]})", {}},
      {R"(["setupComplete"])", {}},
      {R"({"setupComplete":{})", {}},
      {"", {}},
      {"{\"serverContent\":{\"inputTranscription\":{\"text\":\"\xff\"}}}", {}},
  };
  for (const auto& r : rows) {
    // A new vector for each row, so events of an earlier frame cannot slip into the comparison.
    std::vector<LiveSttEvent> got;
    handle_live_server_message(r.frame, got);
    EXPECT_EQ(got, r.events) << r.frame;
  }
}

TEST(GeminiLiveMessages, TokenReplyIsTrimmedAndTheModelDefaults) {
  // The token may be absent, and a blank or non-string one counts as absent. The model has a value
  // in each row, because a missing, blank or non-string one falls back to the default. Trimming
  // also takes the no-break space, not just ASCII blanks.
  struct row {
    const char* body;
    std::optional<std::string> token;
    std::string model;
  };
  const std::string fallback(default_live_model);
  const std::vector<row> rows = {
      {R"({"token":" \u00a0t-1\n","model":" models/x "})", "t-1", "models/x"},
      {R"({"token":"t","model":"  "})", "t", fallback},
      {R"({"token":"t","model":7})", "t", fallback},
      {R"({"token":"t"})", "t", fallback},
      {R"({"token":12})", std::nullopt, fallback},
      {R"({"token":" "})", std::nullopt, fallback},
      {R"(["t"])", std::nullopt, fallback},
  };
  for (const auto& r : rows) {
    auto got = read_token_reply(nlohmann::json::parse(r.body));
    EXPECT_EQ(got.token, r.token) << r.body;
    EXPECT_EQ(got.model, r.model) << r.body;
  }
}

// ---- the handle ------------------------------------------------------------

TEST(GeminiLiveHandle, SamplesArePackedLowByteFirstAndNothingIsSentForNone) {
  auto [tx, rx] = make_queue<LiveSttMessage>();
  // 1 is 0x0001 and goes out as 01 00; -2 is 0xfffe and goes out as fe ff. A swapped byte order
  // would show in both samples.
  const std::vector<std::int16_t> samples{1, -2};
  pcm16_to_le_bytes(tx, samples);
  pcm16_to_le_bytes(tx, {});
  auto m = rx.try_receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->what, LiveSttMessage::kind::audio);
  EXPECT_EQ(m->audio, (std::vector<std::uint8_t>{0x01, 0x00, 0xfe, 0xff}));
  qbk::speech_stream::receive_status status;
  // The second call above had no samples, so the queue must be empty now. The status is empty and
  // not closed, because tx is still alive.
  EXPECT_FALSE(rx.try_receive(&status));
  EXPECT_EQ(status, receive_status::empty);
}

TEST(GeminiLiveHandle, ReceivingTrimsConsumesBlankTurnsAndKeepsLateOnes) {
  auto [tx, rx] = make_queue<std::string>();
  auto [cmd_tx, cmd_rx] = make_queue<LiveSttMessage>();
  // A session put together by hand from two queues, without a thread or a socket, so the test
  // itself plays the session's side.
  LiveSttSession s;
  s.commands = cmd_tx;
  s.transcripts = std::move(rx);

  (void)tx.send("   ");
  (void)tx.send("\u3000 two words \n");
  // A blank turn gives the same nullopt as a time-out, but it must leave the queue. If it stayed,
  // the next call would return nullopt again instead of "two words".
  EXPECT_EQ(recv_live_transcript(s, 1s), std::nullopt);  // the blank turn, used up
  EXPECT_EQ(recv_live_transcript(s, 1s), "two words");
  EXPECT_EQ(recv_live_transcript(s, 50ms), std::nullopt);
  (void)tx.send("late");  // after a time-out: the next call gets it
  EXPECT_EQ(recv_live_transcript(s, 1s), "late");

  // The session thread's side answers a request with its pending text.
  std::thread session_side([rx2 = std::move(cmd_rx)]() mutable {
    // Answers exactly two requests, first with blanks and then with padded text. The receiver was
    // moved into this thread's function, so it goes away with it.
    for (int i = 0; i < 2; ++i) {
      auto m = rx2.receive(5s);
      if (m && m->what == LiveSttMessage::kind::transcript_request) (void)m->reply.send(i == 0 ? " \t" : "  so far ");
    }
  });
  EXPECT_EQ(request_live_transcript(cmd_tx, 5s), std::nullopt);
  EXPECT_EQ(request_live_transcript(cmd_tx, 5s), "so far");
  session_side.join();  // its receiver is gone now: the session has ended

  const auto t0 = steady::now();
  // With the receiver gone nobody can answer, and the request has to notice that instead of
  // waiting its 10 s.
  EXPECT_EQ(request_live_transcript(cmd_tx, 10s), std::nullopt);
  (void)tx.send("delivered before the end");
  // Releasing the last sender closes the queue, but a text already in it must still come out
  // first; the call after that finds the queue closed.
  tx.release();
  EXPECT_EQ(recv_live_transcript(s, 10s), "delivered before the end");
  EXPECT_EQ(recv_live_transcript(s, 10s), std::nullopt);
  // nullopt alone cannot tell a closed queue from a time-out, so the elapsed time does: a single
  // waited-out limit would take 10 s, twice this bound.
  EXPECT_LT(steady::now() - t0, 5s);  // neither waited out its time-out
  close_live_stt_session(std::move(s));  // no thread: returns at once
}

// ---- starting ----------------------------------------------------------------

TEST(GeminiLiveStart, TokenFailuresAndSetupFailuresComeBackAsTheirTexts) {
  // Stands in wherever the start has to fail before the setup. It never answers, so a start that
  // wrongly got that far would end in a setup time-out with another text.
  live_peer never_set_up([](const std::string&) { return std::vector<std::string>{}; });
  live_peer closes([](const std::string& m) {
    return is_setup(m) ? std::vector<std::string>{"<close>"} : std::vector<std::string>{};
  });
  // Sends a piece of text before it drops the stream: text must not pass for a finished setup.
  live_peer drops([](const std::string& m) {
    return is_setup(m) ? std::vector<std::string>{piece("x"), "<drop>"} : std::vector<std::string>{};
  });
  struct row {
    qbk::test::scripted_reply token;
    std::string live_url;
    std::string error;  // a prefix of the error text
  };
  const std::string ok = R"({"token":"t"})";
  // The rows follow the stages of a start: HTTP status, JSON, token field, header value, socket
  // address, connection, setup. Each stage has its own error text. 599 has no standard reason
  // phrase, and the control character U+0001 is valid in the JSON string but not in a header
  // value.
  const std::vector<row> rows = {
      {{500, "{}"}, never_set_up.url(), "gemini token error: 500 Internal Server Error"},
      {{401, "{}"}, never_set_up.url(), "gemini token error: 401 Unauthorized"},
      {{599, "{}"}, never_set_up.url(), "gemini token error: 599 <unknown status code>"},
      {{200, "not json"}, never_set_up.url(), "gemini token parse error: "},
      {{200, R"({"token":7})"}, never_set_up.url(), "gemini token missing in response"},
      {{200, R"({"model":"m"})"}, never_set_up.url(), "gemini token missing in response"},
      {{200, R"({"token":"a\u0001b"})"}, never_set_up.url(), "auth header parse failed: failed to parse header value"},
      {{200, ok}, "http://127.0.0.1:1", "ws request build failed: "},
      {{200, ok}, "ws://192.0.2.1:80", "ws request build failed: "},  // plain ws only to this computer
      {{200, ok}, "ws://127.0.0.1:" + std::to_string(qbk::test::unused_loopback_port()), "ws connect failed: "},
      {{200, ok}, closes.url(), "ws closed before setupComplete: close code 1000: done"},
      {{200, ok}, drops.url(), "reader ended before setupComplete"},
  };
  for (const auto& r : rows) {
    backend_with_token b;
    // Scripts the same route again, so that this row's reply is used in place of the helper's
    // default.
    b.backend.script("POST", "/api/interview/gemini-live-token", {r.token});
    auto out = start(settings_for(b.backend, r.live_url));
    ASSERT_FALSE(out) << r.token.body << " " << r.live_url;
    // Just the start is compared, since several texts end in details from the parser or the system
    // that may differ between machines.
    EXPECT_TRUE(out.error().message.starts_with(r.error)) << r.token.body << " -> " << out.error().message;
  }

  qbk::test::fake_backend nothing;
  auto s = settings_for(nothing, never_set_up.url());
  // Replaces the fake backend's address with a port nobody listens on, so the token request itself
  // fails rather than getting an error status.
  s.backend_url = "http://127.0.0.1:" + std::to_string(qbk::test::unused_loopback_port());
  auto out = start(s);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with("gemini token request failed: ")) << out.error().message;
}

TEST(GeminiLiveStart, TheTokenRequestCarriesTheCallerAndTheSocketTheToken) {
  live_peer peer([](const std::string& m) {
    return is_setup(m) ? std::vector<std::string>{setup_complete} : std::vector<std::string>{};
  });
  // A blank model in the reply makes the setup message below use the default model, while the
  // padded token must reach the socket's header trimmed.
  backend_with_token b(R"({"token":"  tok-9 \n","model":"  "})");
  auto session = start(settings_for(b.backend, peer.url()));
  ASSERT_TRUE(session) << session.error().message;
  // Closed before the checks, so that the peer's connection comes to its end and its close can be
  // read.
  close_live_stt_session(std::move(*session));

  const auto reqs = b.backend.requests_to("/api/interview/gemini-live-token");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "");
  // The names are compared as sent: other headers are skipped and the rest keep their order. A
  // repeated, missing or differently cased name makes the lists differ.
  const std::vector<std::string> order = {"X-Email", "X-Token", "X-Interview-Session", "Content-Type"};
  std::vector<std::string> ours;
  for (const auto& n : reqs[0].header_names())
    if (std::find(order.begin(), order.end(), n) != order.end()) ours.push_back(n);
  EXPECT_EQ(ours, order);
  EXPECT_EQ(reqs[0].header("X-Email"), "ana@example.test");
  EXPECT_EQ(reqs[0].header("X-Token"), "access-1");
  EXPECT_EQ(reqs[0].header("X-Interview-Session"), "iv-42");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");

  const auto hs = peer.sockets().handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, std::string(live_path));
  EXPECT_EQ(hs[0].header("Authorization"), "Token tok-9");
  const auto got = peer.received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], setup_message(default_live_model));
  // The close is stored when the peer stops reading, which may be a little after our close
  // returned; reading it earlier could find it empty.
  ASSERT_TRUE(peer.wait_for([&] { return peer.ended(); }));
  ASSERT_TRUE(peer.client_close());
  EXPECT_EQ(peer.client_close()->first, 0);  // a close frame without code or reason
}

TEST(GeminiLiveStart, ASetupThatComesTooLateTimesOutAndTheLeftSessionClosesItself) {
  live_peer slow([](const std::string& m) {
    return is_setup(m) ? std::vector<std::string>{"<sleep>600", setup_complete} : std::vector<std::string>{};
  });
  backend_with_token b;
  auto s = settings_for(b.backend, slow.url());
  // Well below the peer's 600 ms pause, so the time-out comes first and setupComplete arrives when
  // the caller has already given up.
  s.setup_timeout = 200ms;
  auto out = start(s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "gemini-live setup timed out");
  // Its thread goes on, sees nobody holds its commands and closes.
  ASSERT_TRUE(slow.wait_for([&] { return slow.ended(); }));
  // Not just an ended stream: the abandoned session still has to send a close frame.
  EXPECT_TRUE(slow.client_close());
}

// ---- running -----------------------------------------------------------------

TEST(GeminiLiveSession, ATurnIsItsPiecesUpToTurnCompleteAndLaterPiecesStayPending) {
  // Declared before the peer, whose thread counts in it through the reference, so it outlives that
  // thread.
  std::atomic<int> audio_messages{0};
  live_peer peer([&](const std::string& m) -> std::vector<std::string> {
    if (is_setup(m)) return {setup_complete};
    // The last piece comes in the same frame as turnComplete. Its text has to be added before the
    // turn is delivered, or " again" would be missing.
    if (m == activity_end_message())
      return {piece("hello"), piece(" world"),
              R"({"serverContent":{"inputTranscription":{"text":" again"},"turnComplete":true}})"};
    // The count rises for audio messages alone, because the search comes first in the condition.
    // The long buffer makes three messages, so the fourth is the single sample sent after the
    // first turn.
    if (m.find("\"audio\"") != std::string::npos && ++audio_messages == 4) return {piece("  late words "), turn_complete};
    return {};
  });
  backend_with_token b;
  auto session = start(settings_for(b.backend, peer.url()));
  ASSERT_TRUE(session) << session.error().message;
  auto tx = clone_live_stt_sender(*session);

  // 3500 samples are 7000 bytes, which must go out as 3200 + 3200 + 600: two full messages of 1600
  // samples (100 ms at 16 kHz) and a short rest.
  std::vector<std::int16_t> samples(3500);
  // The narrowing wraps, so the samples vary in both bytes and in sign: i = 0 gives -20000, i =
  // 1000 gives 17000, i = 2000 gives -11536. Lost, repeated or swapped chunks would show.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37 - 20000);
  (void)tx.send(LiveSttMessage{LiveSttMessage::kind::activity_start});
  pcm16_to_le_bytes(tx, samples);
  (void)tx.send(LiveSttMessage{LiveSttMessage::kind::activity_end});
  EXPECT_EQ(recv_live_transcript(*session, 5s), "hello world again");

  // After delivery: a piece stays pending (a stray turnComplete delivers
  // nothing), a request returns it trimmed and leaves it, a start empties it.
  pcm16_to_le_bytes(tx, std::vector<std::int16_t>{5});
  std::optional<std::string> pending;
  // A request before the piece has arrived answers nullopt, so it is repeated. The pauses alone
  // bound the wait at about 5 s.
  for (int i = 0; i < 250 && !pending; ++i) {
    pending = request_live_transcript(tx, 400ms);
    if (!pending) std::this_thread::sleep_for(20ms);  // the piece is on its way
  }
  EXPECT_EQ(pending, "late words");
  // The same answer again shows that a request reads the pending text without using it up.
  EXPECT_EQ(request_live_transcript(tx, 400ms), "late words");
  EXPECT_EQ(recv_live_transcript(*session, 100ms), std::nullopt);
  (void)tx.send(LiveSttMessage{LiveSttMessage::kind::activity_start});
  // Commands are taken in the order sent, so the start has emptied the pending text before this
  // request is answered.
  EXPECT_EQ(request_live_transcript(tx, 400ms), std::nullopt);
  close_live_stt_session(std::move(*session));

  ASSERT_TRUE(peer.wait_for([&] { return peer.ended(); }));
  const auto got = peer.received();
  std::vector<std::string> audio;
  std::vector<std::string> others;
  for (const auto& m : got) (m.find("\"audio\"") != std::string::npos ? audio : others).push_back(m);
  ASSERT_EQ(audio.size(), 4u);
  EXPECT_EQ(audio_of(audio[0]).size(), 3200u);
  EXPECT_EQ(audio_of(audio[1]).size(), 3200u);
  EXPECT_EQ(audio_of(audio[2]).size(), 600u);
  std::string bytes;
  // The expected bytes are built here independently of the packing function. The cast to unsigned
  // comes before the shift so that a negative sample does not bring its sign bits along.
  for (auto v : samples) {
    bytes += static_cast<char>(static_cast<std::uint16_t>(v) & 0xff);
    bytes += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  EXPECT_EQ(audio_of(audio[0]) + audio_of(audio[1]) + audio_of(audio[2]), bytes);
  // The complete list of messages other than audio. Transcript requests are absent because the
  // session answers them itself and sends nothing to the service for them.
  const std::vector<std::string> controls = {setup_message("models/m-1"), activity_start_message(),
                                             activity_end_message(), activity_start_message()};
  EXPECT_EQ(others, controls);
  ASSERT_TRUE(peer.client_close());
  EXPECT_EQ(peer.client_close()->first, 0);
}

TEST(GeminiLiveSession, WithoutTurnCompleteTheTurnIsDeliveredInTheFirstRoundPast350ms) {
  live_peer peer([](const std::string& m) -> std::vector<std::string> {
    if (is_setup(m)) return {setup_complete};
    if (m == activity_start_message())
      return {piece("only"), R"({"serverContent":{"inputTranscription":{"text":" this"},"turnComplete":true}})"};
    return {};
  });
  backend_with_token b;
  auto s = settings_for(b.backend, peer.url());
  auto clock = std::make_shared<stepped_clock>();
  // The test keeps its own pointer to the clock, because it has to go on stepping it while the
  // session's thread uses it.
  s.clock = clock;
  auto session = start(s);
  ASSERT_TRUE(session) << session.error().message;
  auto tx = clone_live_stt_sender(*session);
  // The loop has to be parked before the first step, or that step could end with a round already
  // under way.
  ASSERT_TRUE(clock->wait_asleep(1));

  // The pieces come with a turnComplete while no end mark is outstanding: it
  // changes nothing.
  (void)tx.send(LiveSttMessage{LiveSttMessage::kind::activity_start});
  std::optional<std::string> heard;
  // The pieces cross a real socket, which the stepped clock does not govern, so a short real pause
  // precedes each try. The request is queued before the step, so the one round answers it and
  // try_receive need not wait. The rounds spent here start no deadline, as no end mark was sent
  // yet.
  for (int i = 0; i < 500 && heard != "only this"; ++i) {
    std::this_thread::sleep_for(5ms);
    auto [reply_tx, reply_rx] = make_queue<std::string>();
    (void)tx.send(LiveSttMessage{LiveSttMessage::kind::transcript_request, {}, std::move(reply_tx)});
    ASSERT_TRUE(clock->step());
    heard = reply_rx.try_receive();
  }
  ASSERT_EQ(heard, "only this");

  (void)tx.send(LiveSttMessage{LiveSttMessage::kind::activity_end});
  ASSERT_TRUE(clock->step());  // this round takes the end mark: deadline in 350 ms
  // If the end mark is taken at time T, the deadline is T + 350 ms. Round 17 runs at T + 340 ms
  // and must deliver nothing; the next runs at T + 360 ms and must deliver.
  for (int round = 1; round <= 17; ++round) {
    ASSERT_TRUE(clock->step());  // 20 ms each: 340 ms at most
    // A zero time-out just looks into the queue. The step has already waited for the round to
    // finish, so a delivery would be there.
    ASSERT_EQ(recv_live_transcript(*session, 0ms), std::nullopt) << "round " << round;
  }
  ASSERT_TRUE(clock->step());  // 360 ms: past the deadline
  EXPECT_EQ(recv_live_transcript(*session, 0ms), "only this");
  // Without this the loop would stay parked and the close below could not finish.
  clock->run_free();
  close_live_stt_session(std::move(*session));
}

TEST(GeminiLiveSession, TheServiceEndingTheSocketEndsTheSessionAtOnce) {
  struct row {
    const char* how;
    std::vector<std::string> after_setup;
  };
  // A stream that just stops counts as closed too: otherwise the session
  // would take audio for a dead socket until a send happened to fail.
  const std::vector<row> rows = {{"close frame", {"<close>"}}, {"stream end", {"<drop>"}}};
  for (const auto& r : rows) {
    live_peer peer([&](const std::string& m) -> std::vector<std::string> {
      if (!is_setup(m)) return {};
      // The 100 ms pause separates the setup from the end of the socket, so the start succeeds and
      // the end hits a running session.
      std::vector<std::string> out = {setup_complete, "<sleep>100"};
      out.insert(out.end(), r.after_setup.begin(), r.after_setup.end());
      return out;
    });
    backend_with_token b;
    auto session = start(settings_for(b.backend, peer.url()));
    ASSERT_TRUE(session) << r.how << ": " << session.error().message;
    auto tx = clone_live_stt_sender(*session);
    const auto t0 = steady::now();
    EXPECT_EQ(recv_live_transcript(*session, 10s), std::nullopt) << r.how;
    // The sender is a copy held by the test and outlives the session's thread, so it too must
    // learn that nobody is left to answer.
    EXPECT_EQ(request_live_transcript(tx, 10s), std::nullopt) << r.how;
    EXPECT_LT(steady::now() - t0, 5s) << r.how;  // told at once, not after the time-outs
    pcm16_to_le_bytes(tx, std::vector<std::int16_t>{1, 2, 3});  // dropped without harm
    close_live_stt_session(std::move(*session));
  }
}

// A service that stops reading (it hangs, or the network drops everything)
// holds the session's sends once the buffers are full. The send's time-out
// ends the session as a failed send does: the handle's calls answer at once,
// and closing it returns within the close's bound.
TEST(GeminiLiveSession, AServiceThatStopsReadingEndsTheSessionWithinTheSendTimeOut) {
  // Small buffers on both sides make the stall bite soon. The speech below is 10 x 16000 samples
  // of 2 bytes, 320000 bytes before base64 adds a third, against 4096 bytes requested for each
  // buffer.
  qbk::test::ws_peer_options small_buffers;
  small_buffers.receive_buffer_bytes = 4096;
  live_peer peer(
      [](const std::string& m) -> std::vector<std::string> {
        if (!is_setup(m)) return {};
        // Setup is completed before the stall, so the start succeeds and the first sends to block
        // are those of the audio.
        return {setup_complete, "<stall>"};
      },
      small_buffers);
  backend_with_token b;
  auto s = settings_for(b.backend, peer.url());
  // Far below the 10 s given to the receive and the 5 s allowed in all, so an early end can be put
  // down to the send's limit and not to the caller's own.
  s.send_timeout = 300ms;
  s.close_timeout = 300ms;
  s.send_buffer_bytes = 4096;
  auto session = start(s);
  ASSERT_TRUE(session) << session.error().message;
  auto tx = clone_live_stt_sender(*session);
  const auto t0 = steady::now();
  // Ten seconds of speech, far more than the buffers hold.
  for (int i = 0; i < 10; ++i) pcm16_to_le_bytes(tx, std::vector<std::int16_t>(16000, 0x1234));
  // The nullopt has to come from the queue being closed when the session ends; the time check
  // after it rules out a waited-out receive.
  EXPECT_EQ(recv_live_transcript(*session, 10s), std::nullopt);
  EXPECT_LT(steady::now() - t0, 5s) << "the session went on after its sends stalled";
  EXPECT_EQ(request_live_transcript(tx, 10s), std::nullopt);
  // Timed separately, because a close towards a peer that reads nothing can get no answer. It must
  // give up after its own limit of 300 ms; 2 s leaves room for a slow machine.
  const auto close_at = steady::now();
  close_live_stt_session(std::move(*session));
  EXPECT_LT(steady::now() - close_at, 2s);
}
