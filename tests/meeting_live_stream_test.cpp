// The meeting's live stream: the strict result reader, the transcript lines
// and speaker lists, and whole sessions against a loopback websocket peer
// and a loopback backend for the credential: streaming, reconnecting after
// every way a connection can end, and the log a flood of messages leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_file.hpp"
#include "speech_stream/listen_messages.hpp"
#include "meeting/live_stream.hpp"
#include "meeting/live_transcript.hpp"
#include "bridge/events.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"
#include "support/ws_peer.hpp"

using namespace qbk::meeting;
using namespace qbk::speech_stream;
using namespace std::chrono_literals;

namespace {

// ---- events ---------------------------------------------------------------

struct event_recorder {
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  event_recorder() {
    qbk::bridge::set_event_sink([this](const std::string& name, const nlohmann::json& payload,
                                    const std::optional<std::string>&) {
      std::lock_guard lock(m);
      events.emplace_back(name, payload);
    });
  }
  ~event_recorder() { qbk::bridge::set_event_sink({}); }
  std::vector<std::pair<std::string, nlohmann::json>> take() {
    std::lock_guard lock(m);
    return std::exchange(events, {});
  }
  // The texts of the "meeting-transcript-chunk" lines so far.
  std::vector<std::string> lines() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
      if (name == "meeting-transcript-chunk") out.push_back(payload["text"].get<std::string>());
    return out;
  }
  // Waits up to 10 s until a line with that text came.
  bool wait_for_line(std::string_view text) {
    return qbk::test::wait_until(
        [&] {
          for (const auto& l : lines())
            if (l == text) return true;
          return false;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
  }
};

// ---- the websocket peer ---------------------------------------------------

struct peer_message {
  bool binary = false;
  std::string data;
};

struct peer_connection {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<peer_message> received;
  bool client_closed = false;
  std::chrono::steady_clock::time_point opened, ended;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "<none>";
  }
  std::string audio() const {
    std::string out;
    for (const auto& m : received)
      if (m.binary) out += m.data;
    return out;
  }
};

// What the peer does on every connection: once `after_bytes` of audio have
// arrived it runs `act` (given the connection's number, 0 for the first)
// when there is one, else sends `replies` and then closes when
// `close_after_replies`. It reads on until the connection ends.
struct peer_script {
  std::size_t after_bytes = 1;
  std::vector<std::string> replies;
  bool close_after_replies = false;
  std::function<void(qbk::test::ws_peer_connection&, std::size_t)> act;
};

peer_script replying(std::size_t after_bytes, std::vector<std::string> replies, bool close_after = false) {
  peer_script p;
  p.after_bytes = after_bytes;
  p.replies = std::move(replies);
  p.close_after_replies = close_after;
  return p;
}
peer_script acting(std::function<void(qbk::test::ws_peer_connection&, std::size_t)> act, std::size_t after_bytes = 1) {
  peer_script p;
  p.after_bytes = after_bytes;
  p.act = std::move(act);
  return p;
}

class stream_peer {
 public:
  explicit stream_peer(peer_script script, qbk::test::ws_peer_options options = {})
      : script_(std::move(script)),
        peer_([this](qbk::test::ws_peer_connection& c) { serve(c); }, std::move(options)) {}
  std::string url(const std::string& path) const { return peer_.url(path); }
  std::vector<peer_connection> connections() const {
    std::lock_guard lock(m_);
    return connections_;
  }
  // Waits up to 10 s for pred over the connections.
  template <class P>
  bool wait_for(P pred) const {
    return qbk::test::wait_until([&] { return pred(connections()); }, 10s, 10ms);
  }

 private:
  void serve(qbk::test::ws_peer_connection& c) {
    std::size_t index = 0;
    {
      std::lock_guard lock(m_);
      index = connections_.size();
      connections_.emplace_back();
      connections_[index].target = c.handshake().target;
      connections_[index].headers = c.handshake().headers;
      connections_[index].opened = std::chrono::steady_clock::now();
    }
    std::size_t audio = 0;
    bool acted = false;
    while (auto frame = c.read()) {
      {
        std::lock_guard lock(m_);
        connections_[index].received.push_back({frame->binary, frame->data});
      }
      if (frame->binary) audio += frame->data.size();
      if (!acted && audio >= script_.after_bytes) {
        acted = true;
        if (script_.act) {
          script_.act(c, index);
          continue;
        }
        for (const auto& r : script_.replies) c.write_text(r);
        if (script_.close_after_replies) c.close(1000, "");
      }
    }
    std::lock_guard lock(m_);
    connections_[index].client_closed = c.client_close().has_value();
    connections_[index].ended = std::chrono::steady_clock::now();
  }

  peer_script script_;
  mutable std::mutex m_;
  std::vector<peer_connection> connections_;
  qbk::test::ws_peer peer_;  // last: its threads end before the rest goes
};

// ---- helpers ----

std::string le_bytes(const std::vector<std::int16_t>& v) {
  std::string out;
  for (auto x : v) {
    out += static_cast<char>(static_cast<std::uint16_t>(x) & 0xff);
    out += static_cast<char>(static_cast<std::uint16_t>(x) >> 8);
  }
  return out;
}

// A running capture as the live stream sees it: the request with its reader
// (opened before the first sample, as the capture opens it) and the samples
// appended so far.
struct capture_feed {
  qbk::meeting::live_stream_request req;
  std::shared_ptr<qbk::meeting::live_sample_buffer> buffer =
      std::make_shared<qbk::meeting::live_sample_buffer>();
  std::vector<std::int16_t> pushed;

  explicit capture_feed(std::size_t samples) {
    req.email = "ana@example.test";
    req.token = "tok-1";
    req.meeting_id = "5f0c8a4e-2b1d-4c3e-9f6a-7b8c9d0e1f2a";
    req.audio = std::make_shared<qbk::meeting::live_sample_reader>(buffer->open_reader());
    req.stop_flag = std::make_shared<std::atomic<bool>>(false);
    req.transcript = std::make_shared<qbk::meeting::live_transcript>();
    push(samples);
  }
  // Appends n samples, each different from the ones before; returns their bytes.
  std::string push(std::size_t n) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<std::int16_t>((pushed.size() + i) * 7 - 30000));
    buffer->append(v);
    pushed.insert(pushed.end(), v.begin(), v.end());
    return le_bytes(v);
  }
  std::string bytes() const { return le_bytes(pushed); }
};

// A session on a thread of its own, stopped (the capture's stop flag) and
// joined however the test ends, so a failed assertion cannot leave it running.
class running_session {
 public:
  running_session(capture_feed& feed, stream_settings s)
      : feed_(feed), thread_([this, s] { outcome_ = run_meeting_stream(feed_.req, s); }) {}
  ~running_session() { (void)stop(); }
  // Stops the capture and returns what the session returned.
  qbk::result<void> stop() {
    feed_.req.stop_flag->store(true);
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

 private:
  capture_feed& feed_;
  qbk::result<void> outcome_;
  std::thread thread_;
};

stream_settings fast_settings(const qbk::test::fake_backend& backend, const stream_peer& peer) {
  stream_settings s;
  s.backend_url = backend.base_url();
  s.listen_url = peer.url("/v1/listen");
  s.connect_timeout = 5s;
  s.tick = 50ms;
  s.reconnect_first = 300ms;
  s.reconnect_longest = 5s;
  return s;
}

std::string results(bool is_final, const std::string& transcript, const std::string& words) {
  return nlohmann::json::parse(R"({"type":"Results","is_final":)" + std::string(is_final ? "true" : "false") +
                               R"(,"channel":{"alternatives":[{"transcript":)" + nlohmann::json(transcript).dump() +
                               R"(,"words":)" + words + "}]}}")
      .dump();
}

}  // namespace

// ---- the strict reader ----------------------------------------------------

TEST(DeepgramReader, ReadsOrRefusesEachMessageByTheRecordRules) {
  struct row {
    const char* text;
    bool ok;
  };
  const std::vector<row> rows = {
      {R"({})", true},
      {R"(  {"type":"Results","is_final":true,"extra":[1,{"x":2}]} )", true},
      {R"({"type":null,"is_final":null,"channel":null})", true},
      {R"(["Results", {"alternatives":[]}, false])", true},
      {R"(["Results", {"alternatives":[]}])", false},  // an array needs every field
      {R"({"is_final":"true"})", false},
      {R"({"type":3})", false},
      {R"({"type":"Results","type":"Results"})", false},  // a declared key twice
      {R"({"extra":1,"extra":2})", true},                 // an undeclared one is ignored
      {R"({"type":"Results"} x)", false},
      {R"({"type":"Results"})" "\f", false},
      {"", false},
      {R"({"type":"\u00e9"})", true},
      {"{\"type\":\"\xff\"}", false},
      {R"({"channel":{"alternatives":[{"words":[{"speaker":1.5}]}]}})", true},  // channel held unread
  };
  for (const auto& r : rows) {
    auto m = parse_stream_message(r.text);
    EXPECT_EQ(m.has_value(), r.ok) << r.text << (m ? "" : " -> " + m.error().message);
  }
  const std::string deep_ok = std::string(126, '[') + "{}" + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + "{}" + std::string(127, ']');
  EXPECT_TRUE(read_strict_json(deep_ok));
  auto deep = read_strict_json(too_deep);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("recursion limit"), std::string::npos);
}

TEST(DeepgramReader, ChannelWordsRefuseSpeakersOutsideU32AndDuplicatedFields) {
  struct row {
    const char* word;
    bool ok;
  };
  const std::vector<row> rows = {
      {R"({"word":"hi","speaker":0,"start":1,"end":1.5})", true},
      {R"({"speaker":4294967295})", true},
      {R"({"speaker":4294967296})", false},
      {R"({"speaker":-1})", false},
      {R"({"speaker":1.5})", false},
      {R"({"speaker":1e2})", false},
      {R"({"speaker":1.0})", false},
      {R"({"speaker":"1"})", false},
      {R"({"end":"1"})", false},
      {R"({"end":1e400})", false},
      {R"({"word":"a","word":"b"})", false},
      {R"(["hi", 2, 0.1, 0.2])", true},
      {R"(["hi", 2, 0.1])", false},
  };
  for (const auto& r : rows) {
    const std::string text = R"({"channel":{"alternatives":[{"words":[)" + std::string(r.word) + "]}]}}";
    auto m = parse_stream_message(text);
    if (!m) {
      EXPECT_FALSE(r.ok) << r.word << " -> " << m.error().message;
      continue;
    }
    ASSERT_TRUE(m->channel);
    EXPECT_EQ(read_listen_channel(*m->channel).has_value(), r.ok) << r.word;
  }
  EXPECT_FALSE(read_listen_channel(nlohmann::json::parse(R"({"alternatives":null})")));
  EXPECT_FALSE(read_listen_channel(nlohmann::json::parse(R"({})")));
  auto m = parse_stream_message(R"({"channel":{"alternatives":[],"alternatives":[]}})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(read_listen_channel(*m->channel));
  EXPECT_EQ(debug_optional(std::optional<std::string>("Res\"ults")), R"(Some("Res\"ults"))");
  EXPECT_EQ(debug_optional(std::optional<bool>()), "None");
}

// ---- transcript lines and speakers ----------------------------------------

TEST(DeepgramTranscript, FinalResultsMakeLinesAndEveryTimedWordCountsForSpeakers) {
  event_recorder rec;
  live_transcript transcript;
  SpeakerTracker tracker;
  auto handle = [&](const std::string& text) {
    auto m = parse_stream_message(text);
    ASSERT_TRUE(m) << m.error().message;
    handle_stream_results(*m, tracker, transcript);
  };
  // Blanks kept; speaker of the last word that has one.
  handle(results(true, " we agreed ", R"([{"word":"we","speaker":0,"end":3.0},{"word":"agreed","speaker":1,"end":4.5},{"word":"."}])"));
  // Blank transcript: the words joined; interim: no line.
  handle(results(true, "  ", R"([{"word":"so"},{"word":"we"},{"speaker":2},{"word":"agreed"}])"));
  handle(results(false, "not yet", R"([{"word":"x","speaker":0,"end":5.2}])"));
  // Final with no speaker anywhere: speaker 0, no speakers event.
  handle(results(true, "ok", R"([])"));
  // A channel that cannot be read changes nothing.
  handle(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"bad","words":[{"speaker":-1}]}]}})");
  const auto events = rec.take();
  const std::vector<std::pair<std::string, nlohmann::json>> want = {
      {"meeting-transcript-chunk", {{"speaker", 1}, {"text", " we agreed "}}},
      {"meeting-speakers", {{"detected", {0, 1}}, {"active", {1}}}},
      {"meeting-transcript-chunk", {{"speaker", 2}, {"text", "so we agreed"}}},
      {"meeting-speakers", {{"detected", {0, 1}}, {"active", {0, 1}}}},
      {"meeting-transcript-chunk", {{"speaker", 0}, {"text", "ok"}}},
  };
  EXPECT_EQ(events, want);
  const std::vector<TranscriptLine> lines = {{1, " we agreed "}, {2, "so we agreed"}, {0, "ok"}};
  EXPECT_EQ(transcript.snapshot(), lines);
  EXPECT_EQ(to_json(TranscriptLine{3, "hi"}).dump(), R"({"speaker":3,"text":"hi"})");
  EXPECT_EQ(to_json(MeetingSpeakers{{0, 1}, {1}}).dump(), R"({"detected":[0,1],"active":[1]})");
}

TEST(DeepgramTranscript, KeepsTheNewest500LinesAndAClearEmptiesThem) {
  event_recorder rec;
  live_transcript transcript;
  SpeakerTracker tracker;
  for (int i = 1; i <= 501; ++i) {
    auto m = parse_stream_message(results(true, "line " + std::to_string(i), "[]"));
    handle_stream_results(*m, tracker, transcript);
  }
  auto lines = transcript.snapshot();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front().text, "line 2");
  EXPECT_EQ(lines.back().text, "line 501");
  transcript.clear();
  EXPECT_TRUE(transcript.snapshot().empty());
}

// ---- sessions -------------------------------------------------------------

TEST(DeepgramStream, DirectStreamSendsTheCaptureResultsReachThePagesAndStopFinalizes) {
  event_recorder rec;
  stream_peer peer(replying(41600, {R"({"type":"Metadata"})", "not json",
                                    results(true, "hello there", R"([{"word":"hello","speaker":0,"end":0.5}])")}));
  qbk::test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k-1","mode":"Proxy","auth_type":"Bearer"})"}});
  capture_feed feed(20800);  // 1.3 s already captured
  const auto s = fast_settings(backend, peer);

  running_session session(feed, s);
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return !c.empty() && c[0].received.size() >= 2; }));
  feed.push(8000);
  // The line has reached the pages, and the audio pushed since the peer, before the stop.
  EXPECT_TRUE(rec.wait_for_line("hello there"));
  const std::size_t fed = feed.bytes().size();
  EXPECT_TRUE(peer.wait_for([fed](const auto& c) { return c[0].audio().size() >= fed; }));
  auto outcome = session.stop();
  ASSERT_TRUE(outcome) << outcome.error().message;

  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_closed; }));
  const auto c = peer.connections();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].target, "/v1/listen" + std::string(listen_query));
  EXPECT_EQ(c[0].header("Authorization"), "Token k-1");
  EXPECT_EQ(c[0].header("X-Email"), "<none>");
  ASSERT_GE(c[0].received.size(), 3u);
  EXPECT_EQ(c[0].received[0].data.size(), 32000u);
  EXPECT_EQ(c[0].received[1].data.size(), 9600u);
  for (const auto& m : c[0].received) {
    if (m.binary) {
      EXPECT_LE(m.data.size(), max_audio_frame_bytes);
    }
  }
  EXPECT_EQ(c[0].audio(), feed.bytes());
  EXPECT_FALSE(c[0].received.back().binary);
  EXPECT_EQ(c[0].received.back().data, R"({"type":"Finalize"})");
  const std::vector<TranscriptLine> lines = {{0, "hello there"}};
  EXPECT_EQ(feed.req.transcript->snapshot(), lines);
  EXPECT_EQ(rec.lines(), std::vector<std::string>{"hello there"});
  auto req_seen = backend.requests_to("/api/meeting/deepgram-key");
  ASSERT_EQ(req_seen.size(), 1u);
  EXPECT_EQ(req_seen[0].header("X-Email"), "ana@example.test");
  EXPECT_EQ(req_seen[0].header("X-Token"), "tok-1");
}

// However the first connection ends while the meeting runs, a new one
// follows after the pause, sends on from the first sample the last one did
// not send (nothing twice, nothing skipped), and the pages see a notice line
// when the live lines stop and another when they are back.
TEST(DeepgramStream, EveryWayAConnectionEndsIsFollowedByAResumingReconnection) {
  using conn = qbk::test::ws_peer_connection;
  struct row {
    const char* name;
    const char* credential;  // {relay} is replaced by the peer's URL
    std::function<void(conn&)> end;
  };
  const std::vector<row> rows = {
      {"the TCP stream drops", R"({"key":"k"})", [](conn& c) { c.drop(); }},
      {"a message over the size limit", R"({"key":"k"})", [](conn& c) { c.write_text(std::string(70000, ' ')); }},
      {"a close frame with an invalid code", R"({"key":"k"})", [](conn& c) { c.close(999, ""); }},
      {"a text message that is not UTF-8", R"({"key":"k"})", [](conn& c) { c.write_text("{\"type\":\"\xff\xfe\"}"); }},
      {"the service closes the stream", R"({"key":"k"})", [](conn& c) { c.close(1000, ""); }},
      {"the metered relay closes the stream",
       R"({"mode":"proxy","proxy_url":"{relay}","capture_metered":true})", [](conn& c) { c.close(1000, ""); }},
  };
  // Each fits one frame: a connection ends right after its first one.
  constexpr std::size_t before = 12000, during_pause = 10000;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    event_recorder rec;
    stream_peer peer(acting(
        [&](conn& c, std::size_t index) {
          if (index == 0) {
            r.end(c);
          } else {
            c.write_text(results(true, "back again", "[]"));
          }
        }));
    qbk::test::fake_backend backend;
    std::string cred = r.credential;
    if (auto pos = cred.find("{relay}"); pos != std::string::npos) cred.replace(pos, 7, peer.url("/ws/meeting-stream"));
    backend.script("GET", "/api/meeting/deepgram-key", {{200, cred}});
    auto s = fast_settings(backend, peer);
    s.max_message_bytes = 65536;
    capture_feed feed(before);
    const std::string first = feed.bytes();

    running_session session(feed, s);
    ASSERT_TRUE(rec.wait_for_line(live_interrupted_notice)) << "no notice that the live lines stopped";
    const std::string second = feed.push(during_pause);  // captured while the stream waits to reconnect
    ASSERT_TRUE(rec.wait_for_line("back again")) << "the second connection did not get the audio of the pause";
    auto outcome = session.stop();
    ASSERT_TRUE(outcome) << outcome.error().message;

    const auto c = peer.connections();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].audio(), first);
    EXPECT_EQ(c[1].audio(), second);
    EXPECT_GE(c[1].opened - c[0].ended, 200ms) << "reconnected without a pause";
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{std::string(live_interrupted_notice),
                                                     std::string(live_resumed_notice), "back again"}));
    // The notices are not transcript: the kept lines hold only what was heard.
    EXPECT_EQ(feed.req.transcript->snapshot().back().text, "back again");
    EXPECT_EQ(backend.requests_to("/api/meeting/deepgram-key").size(), 2u);
  }
}

// A service that stops taking audio (it hangs, or the network drops
// everything) holds the writer's sends once the buffers are full; so does one
// that fails the protocol (a close frame with a code no endpoint may send,
// text that is not UTF-8) and then neither reads nor closes. Each counts as a
// drop: the pages are told, a new connection follows after the pause, and
// the meeting's stop still ends the session at once.
TEST(DeepgramStream, AConnectionThatStopsTakingAudioIsADropAndIsReplaced) {
  using conn = qbk::test::ws_peer_connection;
  struct row {
    const char* name;
    std::string then;  // raw bytes the service writes before it stops reading
  };
  const std::vector<row> rows = {
      {"stops reading", ""},
      {"a close frame with the invalid code 999", std::string("\x88\x02\x03\xe7", 4)},
      {"a close frame with the reserved code 1005", std::string("\x88\x02\x03\xed", 4)},
      {"a text message that is not UTF-8", std::string("\x81\x04{\xff\xfe}", 6)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    event_recorder rec;
    qbk::test::ws_peer_options small_buffers;
    small_buffers.receive_buffer_bytes = 4096;
    stream_peer peer(acting([&](conn& c, std::size_t index) {
                       if (index == 0) {
                         if (!r.then.empty()) c.write_raw(r.then);
                         c.stall();
                       } else {
                         c.write_text(results(true, "back again", "[]"));
                       }
                     }),
                     small_buffers);
    qbk::test::fake_backend backend;
    backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k"})"}});
    auto s = fast_settings(backend, peer);
    s.send_timeout = 300ms;
    s.close_timeout = 300ms;
    s.send_buffer_bytes = 4096;
    capture_feed feed(16000);

    running_session session(feed, s);
    // The meeting goes on capturing: a second of audio every 50 ms fills the
    // buffers of a connection that takes nothing within a few ticks.
    const auto began = std::chrono::steady_clock::now();
    bool told = false;
    for (int i = 0; i < 200 && !told; ++i) {
      feed.push(16000);
      std::this_thread::sleep_for(50ms);
      for (const auto& l : rec.lines()) told = told || l == live_interrupted_notice;
    }
    ASSERT_TRUE(told) << "the pages were not told that the live lines stopped";
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    ASSERT_TRUE(rec.wait_for_line("back again")) << "no new connection after the stalled one";
    const auto stop_at = std::chrono::steady_clock::now();
    auto outcome = session.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 2s);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(peer.connections().size(), 2u);
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{std::string(live_interrupted_notice),
                                                     std::string(live_resumed_notice), "back again"}));
  }
}

TEST(DeepgramStream, ThePauseDoublesWhileConnectionsFailAndStartsOverAfterAHealthyOne) {
  event_recorder rec;
  // Connections 0 to 2 end at once; 3 streams for a while, then ends; 4
  // stays and sends a line.
  stream_peer peer(acting([&](qbk::test::ws_peer_connection& c, std::size_t index) {
    if (index == 3) std::this_thread::sleep_for(400ms);  // a connection that streams a while: under test
    if (index <= 3) {
      c.drop();
    } else {
      c.write_text(results(true, "steady", "[]"));
    }
  }));
  qbk::test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k"})"}});
  auto s = fast_settings(backend, peer);
  s.reconnect_first = 100ms;
  s.healthy_after = 300ms;
  capture_feed feed(1000);
  running_session session(feed, s);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      feed.buffer->append(std::vector<std::int16_t>(800, 1));
      std::this_thread::sleep_for(50ms);
    }
  });
  const bool steady = rec.wait_for_line("steady");
  feeding = false;
  feeder.join();
  (void)session.stop();
  ASSERT_TRUE(steady);
  const auto c = peer.connections();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_GE(c[1].opened - c[0].ended, 100ms);
  EXPECT_GE(c[2].opened - c[1].ended, 200ms);
  EXPECT_GE(c[3].opened - c[2].ended, 400ms);
  // After a connection that streamed longer than healthy_after, the pause
  // is the first one again, not the 800 ms that would come next.
  EXPECT_GE(c[4].opened - c[3].ended, 100ms);
  EXPECT_LT(c[4].opened - c[3].ended, 700ms);
  // One notice when the lines stopped, one when the service spoke again.
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{std::string(live_interrupted_notice),
                                                   std::string(live_resumed_notice), "steady"}));
}

TEST(DeepgramStream, KeepAliveOnlyWhileTheBufferStandsStill) {
  stream_peer peer({});
  qbk::test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k","auth_type":"bearer"})"}});
  capture_feed feed(100);
  auto s = fast_settings(backend, peer);
  s.keepalive_after = 400ms;
  running_session session(feed, s);
  ASSERT_TRUE(peer.wait_for([](const auto& c) {
    int keepalives = 0;
    for (const auto& m : c.empty() ? std::vector<peer_message>{} : c[0].received)
      keepalives += m.data == R"({"type":"KeepAlive"})";
    return keepalives >= 2;
  }));
  (void)session.stop();
  const auto c = peer.connections();
  EXPECT_EQ(c[0].header("Authorization"), "Bearer k");
  EXPECT_TRUE(c[0].received[0].binary);
  EXPECT_EQ(c[0].received[1].data, R"({"type":"KeepAlive"})");
}

// A failure that a new attempt cannot mend ends the session at once with its
// text and a notice to the pages; one that may pass (the network, a busy or
// broken service) is tried again until the stream runs.
TEST(DeepgramStream, RefusalsEndTheSessionAndPassingFailuresAreTriedAgain) {
  stream_peer peer(replying(2, {results(true, "streaming", "[]")}));
  const std::string refused_relay = "ws://127.0.0.1:" + std::to_string(qbk::test::unused_loopback_port()) + "/ws";
  struct row {
    qbk::test::scripted_reply reply;
    std::string error_prefix;  // empty: tried again
  };
  const std::vector<row> rows = {
      {{401, R"({"error":"x"})"}, "Deepgram key request failed: HTTP 401 Unauthorized"},
      {{403, "{}"}, "Deepgram key request failed: HTTP 403 Forbidden"},
      {{200, "[1]"}, "No key in response"},
      {{200, "null"}, "No key in response"},
      {{200, R"({"mode":"proxy","key":"k"})"}, "Proxy mode missing proxy_url"},
      {{200, R"({"mode":"proxy","proxy_url":"wss://elsewhere.example.test/ws/meeting-stream"})"},
       "Failed to build WS request: "},
      {{200, R"({"mode":"proxy","proxy_url":"ws://10.0.0.1/ws/meeting-stream"})"}, "Failed to build WS request: "},
      {{200, R"({"key":"k\r\nX-Evil: 1"})"}, "Failed to build WS request: "},
      {{503, "{}"}, ""},
      {{429, "{}"}, ""},
      {{408, "{}"}, ""},
      {{200, ""}, ""},  // not JSON
      {{200, R"({"mode":"proxy","proxy_url":")" + refused_relay + R"("})"}, ""},  // nothing listens there
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply.body + " " + std::to_string(r.reply.status));
    event_recorder rec;
      qbk::test::fake_backend backend;
    backend.script("GET", "/api/meeting/deepgram-key", {r.reply, {200, R"({"key":"k"})"}});
    capture_feed feed(10);
    const std::size_t before = peer.connections().size();
    if (!r.error_prefix.empty()) {
      auto out = run_meeting_stream(feed.req, fast_settings(backend, peer));
      ASSERT_FALSE(out);
      EXPECT_TRUE(out.error().message.starts_with(r.error_prefix)) << out.error().message;
      EXPECT_EQ(backend.requests_to("/api/meeting/deepgram-key").size(), 1u);
      EXPECT_EQ(peer.connections().size(), before);
      EXPECT_EQ(rec.lines(), std::vector<std::string>{std::string(live_unavailable_notice)});
      continue;
    }
    running_session session(feed, fast_settings(backend, peer));
    ASSERT_TRUE(rec.wait_for_line("streaming"));
    auto outcome = session.stop();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(backend.requests_to("/api/meeting/deepgram-key").size(), 2u);
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{std::string(live_interrupted_notice),
                                                     std::string(live_resumed_notice), "streaming"}));
  }
}

// Per-message figures are counted into a summary line, so a flood of
// messages cannot push the log's earlier lines out of the kept log.
TEST(DeepgramStream, AFloodOfMessagesLeavesABoundedNumberOfLogLines) {
  qbk::test::scoped_data_home home;
  qbk::common::reset_log_file_for_testing();
  event_recorder rec;
  constexpr int flood = 2000;
  stream_peer peer(acting([&](qbk::test::ws_peer_connection& c, std::size_t) {
    for (int i = 0; i < flood; ++i) {
      c.write_text(results(true, "line " + std::to_string(i), R"([{"word":"w","speaker":1,"end":1.0}])"));
      c.write_text(R"({"type":"Metadata"})");
      c.write_text("not json");
    }
    c.write_text(results(true, "last", "[]"));
  }));
  qbk::test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k"})"}});
  capture_feed feed(16000);
  running_session session(feed, fast_settings(backend, peer));
  ASSERT_TRUE(rec.wait_for_line("last"));
  (void)session.stop();
  EXPECT_EQ(rec.lines().size(), static_cast<std::size_t>(flood + 1)) << "every line still reaches the pages";

  std::istringstream log(qbk::test::read_file(home.program_dir() / "debug.log"));
  std::vector<std::string> stream_lines;
  for (std::string line; std::getline(log, line);)
    if (line.find("[deepgram_ws]") != std::string::npos) stream_lines.push_back(line);
  EXPECT_LE(stream_lines.size(), 8u) << stream_lines.size() << " lines, the last: " << stream_lines.back();
  qbk::common::reset_log_file_for_testing();
}

TEST(DeepgramStream, RegisteringKeepsTheCaptureHooksOfOtherModules) {
  bool interview_stopped = false;
  qbk::meeting::recorder meeting;
  qbk::meeting::capture_services other;
  other.stop_interview_on_capture_failure = [&] { interview_stopped = true; };
  meeting.set_capture_services(other);
  register_live_stream(meeting);
  auto now = meeting.installed_capture_services();
  EXPECT_TRUE(now.clear_live_transcript);
  EXPECT_TRUE(now.run_live_stream);
  ASSERT_TRUE(now.stop_interview_on_capture_failure);
  now.stop_interview_on_capture_failure();
  EXPECT_TRUE(interview_stopped);
}
