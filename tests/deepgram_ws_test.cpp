// The meeting's live stream: the strict result reader, the transcript lines
// and speaker lists, and whole sessions against a loopback websocket peer
// and a loopback backend for the credential.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deepgram_ws/messages.hpp"
#include "deepgram_ws/stream.hpp"
#include "deepgram_ws/transcript.hpp"
#include "bridge/events.hpp"
#include "support/fake_backend.hpp"
#include "support/ws_peer.hpp"

using namespace qbk::deepgram_ws;
using namespace std::chrono_literals;

namespace {

// ---- events ---------------------------------------------------------------

struct event_recorder {
  // Guards events: a session running on its own thread sends through the sink while the test
  // thread calls take().
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  event_recorder() {
    // The sink is shared by the whole process and holds this, so a recorder must stay where it was
    // built, and two at once would replace each other.
    qbk::bridge::set_event_sink([this](const std::string& name, const nlohmann::json& payload,
                                    const std::optional<std::string>&) {
      std::lock_guard lock(m);
      events.emplace_back(name, payload);
    });
  }
  // An empty sink goes in before the members die; otherwise a later event would write into a
  // destroyed vector.
  ~event_recorder() { qbk::bridge::set_event_sink({}); }
  std::vector<std::pair<std::string, nlohmann::json>> take() {
    std::lock_guard lock(m);
    // Hands the events over and leaves an empty list, so a second call returns just what came in
    // between.
    return std::exchange(events, {});
  }
};

// ---- the websocket peer ---------------------------------------------------

struct peer_message {
  bool binary = false;
  std::string data;
};

// What one connection brought, in order of arrival. client_closed stays false until the peer's
// read loop has ended, so once it is true the received list is complete.
struct peer_connection {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<peer_message> received;
  bool client_closed = false;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "<none>";
  }
};

// What the peer does on every connection: once `after_bytes` of audio have
// arrived it sends `replies`, then closes when `close_after_replies`.
struct peer_script {
  // Counts the bytes of binary frames alone; text messages such as KeepAlive do not bring the
  // replies nearer.
  std::size_t after_bytes = 1;
  std::vector<std::string> replies;
  bool close_after_replies = false;
};

// Records each connection under m_ while the peer's threads serve it, and plays the same script on
// each. Tests look at copies, so they never hold the lock while they compare.
class stream_peer {
 public:
  explicit stream_peer(peer_script script)
      : script_(std::move(script)), peer_([this](qbk::test::ws_peer_connection& c) { serve(c); }) {}
  std::string url(const std::string& path) const { return peer_.url(path); }
  std::vector<peer_connection> connections() const {
    std::lock_guard lock(m_);
    return connections_;
  }
  // Waits up to 10 s for pred over the connections.
  template <class P>
  bool wait_for(P pred) const {
    // 1000 polls of 10 ms, each on a fresh copy. The predicate may run before the first connection
    // exists, so it has to cope with an empty list.
    for (int i = 0; i < 1000; ++i) {
      if (pred(connections())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  void serve(qbk::test::ws_peer_connection& c) {
    // An index and not a reference: another connection's emplace_back may move the vector's
    // elements while this one is still reading.
    std::size_t index = 0;
    {
      std::lock_guard lock(m_);
      index = connections_.size();
      connections_.emplace_back();
      connections_[index].target = c.handshake().target;
      connections_[index].headers = c.handshake().headers;
    }
    // Both are local to the connection, so a client that reconnects must send its audio again
    // before it gets the replies again.
    std::size_t audio = 0;
    bool replied = false;
    while (auto frame = c.read()) {
      {
        std::lock_guard lock(m_);
        // Recorded before any reply goes out: a test that has seen the effect of a reply can count
        // on finding the frames that led to it.
        connections_[index].received.push_back({frame->binary, frame->data});
      }
      if (frame->binary) audio += frame->data.size();
      if (!replied && audio >= script_.after_bytes) {
        // Set before writing, so further audio does not send the replies a second time.
        replied = true;
        for (const auto& r : script_.replies) c.write_text(r);
        // The loop goes on reading after this close, which lets frames already on their way still
        // be recorded.
        if (script_.close_after_replies) c.close(1000, "");
      }
    }
    std::lock_guard lock(m_);
    connections_[index].client_closed = c.client_close().has_value();
  }

  peer_script script_;
  mutable std::mutex m_;
  std::vector<peer_connection> connections_;
  qbk::test::ws_peer peer_;  // last: its threads end before the rest goes
};

// ---- helpers --------------------------------------------------------------

qbk::meeting_capture::live_stream_request capture_with(std::size_t samples) {
  qbk::meeting_capture::live_stream_request r;
  r.email = "ana@example.test";
  r.token = "tok-1";
  r.meeting_id = "5f0c8a4e-2b1d-4c3e-9f6a-7b8c9d0e1f2a";
  // Shared with the session, so a test can push more samples, or set the stop flag below, while
  // the stream is running.
  r.samples = std::make_shared<qbk::meeting_capture::live_sample_buffer>();
  // A ramp of step 7 that wraps at 16 bits: sample 0 is -30000, and sample 8967 would be 32769 and
  // becomes -32767. As 7 is odd, no value returns within 65536 samples, so a lost, repeated or
  // swapped stretch shows up in a byte comparison.
  for (std::size_t i = 0; i < samples; ++i) r.samples->push(static_cast<std::int16_t>(i * 7 - 30000));
  r.stop_flag = std::make_shared<std::atomic<bool>>(false);
  return r;
}

// The buffer as it should appear on the wire, low byte first: -30000 is 0x8ad0 and gives d0 8a.
// The cast to unsigned keeps the sign bit from spreading in the shift.
std::string bytes_of(const qbk::meeting_capture::live_sample_buffer& b) {
  std::vector<std::int16_t> v;
  b.copy_from(0, v);
  std::string out;
  for (auto s : v) {
    out += static_cast<char>(static_cast<std::uint16_t>(s) & 0xff);
    out += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
  }
  return out;
}

// Points the session at the two loopback servers and cuts tick and retry pause to 50 ms so the
// tests run quickly. listen_url matters for direct streams; a relay's address comes from the
// credential.
stream_settings fast_settings(const qbk::test::fake_backend& backend, const stream_peer& peer) {
  stream_settings s;
  s.backend_url = backend.base_url();
  s.listen_url = peer.url("/v1/listen");
  s.connect_timeout = 5s;
  s.tick = 50ms;
  s.retry_pause = 50ms;
  return s;
}

// words is pasted in as raw JSON while transcript is escaped by dump(). Parsing the whole text
// first makes a slip in a test's words throw here instead of passing for a refusal by the reader.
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
  // Fields may be missing or null in the object form, while the array form goes by position: type,
  // channel, is_final. The form feed and the \xff byte sit in ordinary literals because raw
  // strings do not process escapes; the first is no JSON blank, the second no valid UTF-8.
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
  // The object counts as a level too: 126 arrays and one object make 127 and pass, 127 arrays and
  // one object make 128 and are refused.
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
  // 4294967295 is 2^32 - 1, the last speaker that fits. 1e2 and 1.0 are whole numbers by value,
  // yet their floating notation is refused. 1e400 exceeds a double. As with messages, the array
  // form needs all its fields.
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
    // A bad word may be refused in either of two steps, here with the message or below with the
    // channel. Both count as a refusal; a row marked ok must pass both.
    if (!m) {
      EXPECT_FALSE(r.ok) << r.word << " -> " << m.error().message;
      continue;
    }
    ASSERT_TRUE(m->channel);
    EXPECT_EQ(read_dg_channel(*m->channel).has_value(), r.ok) << r.word;
  }
  // Unlike the fields of a word, alternatives is required: neither null nor a missing key will do.
  EXPECT_FALSE(read_dg_channel(nlohmann::json::parse(R"({"alternatives":null})")));
  EXPECT_FALSE(read_dg_channel(nlohmann::json::parse(R"({})")));
  // The message passes because its channel is not looked into yet; the repeated key has to survive
  // until read_dg_channel can refuse it.
  auto m = parse_stream_message(R"({"channel":{"alternatives":[],"alternatives":[]}})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(read_dg_channel(*m->channel));
  EXPECT_EQ(debug_optional(std::optional<std::string>("Res\"ults")), R"(Some("Res\"ults"))");
  EXPECT_EQ(debug_optional(std::optional<bool>()), "None");
}

// ---- transcript lines and speakers ----------------------------------------

TEST(DeepgramTranscript, FinalResultsMakeLinesAndEveryTimedWordCountsForSpeakers) {
  event_recorder rec;
  // The transcript outlives a single test, so lines left by an earlier one must go first. The
  // recorder is already listening, and the list below has no entry for this: clearing sends no
  // event.
  clear_live_meeting_transcript();
  // One tracker for all the messages: detected and active speakers build up from one result to the
  // next.
  SpeakerTracker tracker;
  auto handle = [&](const std::string& text) {
    auto m = parse_stream_message(text);
    ASSERT_TRUE(m) << m.error().message;
    handle_stream_results(*m, tracker);
  };
  // Blanks kept; speaker of the last word that has one.
  handle(results(true, " we agreed ", R"([{"word":"we","speaker":0,"end":3.0},{"word":"agreed","speaker":1,"end":4.5},{"word":"."}])"));
  // Blank transcript: the words joined; interim: no line.
  handle(results(true, "  ", R"([{"word":"so"},{"word":"we"},{"speaker":2},{"word":"agreed"}])"));
  // Even without a line this moves the speakers. After the first result speaker 0 ended at 3.0,
  // 1.5 s behind speaker 1 at 4.5, and was not active. Now speaker 0 ends at 5.2, speaker 1 is 0.7
  // s behind, and both are active.
  handle(results(false, "not yet", R"([{"word":"x","speaker":0,"end":5.2}])"));
  // Final with no speaker anywhere: speaker 0, no speakers event.
  handle(results(true, "ok", R"([])"));
  // A channel that cannot be read changes nothing.
  handle(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"bad","words":[{"speaker":-1}]}]}})");
  const auto events = rec.take();
  // For one result the line goes out before the speakers. Speaker 2 gets a line but is never
  // detected, because its word has no end time.
  const std::vector<std::pair<std::string, nlohmann::json>> want = {
      {"meeting-transcript-chunk", {{"speaker", 1}, {"text", " we agreed "}}},
      {"meeting-speakers", {{"detected", {0, 1}}, {"active", {1}}}},
      {"meeting-transcript-chunk", {{"speaker", 2}, {"text", "so we agreed"}}},
      {"meeting-speakers", {{"detected", {0, 1}}, {"active", {0, 1}}}},
      {"meeting-transcript-chunk", {{"speaker", 0}, {"text", "ok"}}},
  };
  EXPECT_EQ(events, want);
  const std::vector<TranscriptLine> lines = {{1, " we agreed "}, {2, "so we agreed"}, {0, "ok"}};
  EXPECT_EQ(snapshot_live_meeting_transcript(), lines);
  // Compared as text to pin the order of the keys, which the comparison of parsed events above
  // does not see.
  EXPECT_EQ(to_json(TranscriptLine{3, "hi"}).dump(), R"({"speaker":3,"text":"hi"})");
  EXPECT_EQ(to_json(MeetingSpeakers{{0, 1}, {1}}).dump(), R"({"detected":[0,1],"active":[1]})");
}

TEST(DeepgramTranscript, KeepsTheNewest500LinesAndAClearEmptiesThem) {
  event_recorder rec;
  clear_live_meeting_transcript();
  SpeakerTracker tracker;
  // One more than the limit, so exactly the oldest line has to give way. The empty word list keeps
  // speakers out of it.
  for (int i = 1; i <= 501; ++i) {
    auto m = parse_stream_message(results(true, "line " + std::to_string(i), "[]"));
    handle_stream_results(*m, tracker);
  }
  auto lines = snapshot_live_meeting_transcript();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front().text, "line 2");
  EXPECT_EQ(lines.back().text, "line 501");
  clear_live_meeting_transcript();
  EXPECT_TRUE(snapshot_live_meeting_transcript().empty());
}

// ---- sessions -------------------------------------------------------------

TEST(DeepgramStream, DirectStreamSendsTheCaptureResultsReachThePagesAndStopFinalizes) {
  event_recorder rec;
  clear_live_meeting_transcript();
  // 41600 bytes are the 20800 samples captured beforehand at two bytes each, so the replies wait
  // for all of them. The first two replies carry no result, and the session must get past both to
  // reach the third.
  stream_peer peer({.after_bytes = 41600,
                    .replies = {R"({"type":"Metadata"})", "not json",
                                results(true, "hello there", R"([{"word":"hello","speaker":0,"end":0.5}])")}});
  qbk::test::fake_backend backend;
  // Mode and auth_type are matched with their case: "Proxy" does not select the relay, and
  // "Bearer" does not select that scheme, so the key goes out as "Token k-1".
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k-1","mode":"Proxy","auth_type":"Bearer"})"}});
  auto req = capture_with(20800);  // 1.3 s already captured
  const auto s = fast_settings(backend, peer);

  // Written by the session thread and read after join(), so it needs no lock.
  std::optional<qbk::result<void>> outcome;
  std::thread session([&] { outcome = run_meeting_stream(req, s); });
  // Both frames of the early capture must be in before more samples are pushed; otherwise the
  // second could take some of them along and its size of 9600 would not be certain.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return !c.empty() && c[0].received.size() >= 2; }));
  for (int i = 0; i < 8000; ++i) req.samples->push(static_cast<std::int16_t>(i));
  for (int i = 0; i < 1000 && snapshot_live_meeting_transcript().empty(); ++i) std::this_thread::sleep_for(10ms);
  // Six ticks of 50 ms, time for the 8000 new samples to go out before the stop flag is set.
  std::this_thread::sleep_for(300ms);
  req.stop_flag->store(true);
  session.join();
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().message : "");

  // The session may return before the peer's thread has read its last frames, so the copy is taken
  // once that thread has seen the close.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_closed; }));
  const auto c = peer.connections();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].target, "/v1/listen" + std::string(listen_query));
  EXPECT_EQ(c[0].header("Authorization"), "Token k-1");
  // The account's headers go to the backend with the key request, not to the listening service.
  EXPECT_EQ(c[0].header("X-Email"), "<none>");
  ASSERT_GE(c[0].received.size(), 3u);
  // 41600 bytes split into a full second of 32000 and the remaining 9600.
  EXPECT_EQ(c[0].received[0].data.size(), 32000u);
  EXPECT_EQ(c[0].received[1].data.size(), 9600u);
  std::string audio;
  for (const auto& m : c[0].received) {
    if (!m.binary) continue;
    EXPECT_LE(m.data.size(), max_audio_frame_bytes);
    audio += m.data;
  }
  // Joined together the frames equal the whole buffer, late samples included: nothing lost,
  // doubled or out of order at the frame borders.
  EXPECT_EQ(audio, bytes_of(*req.samples));
  EXPECT_FALSE(c[0].received.back().binary);
  EXPECT_EQ(c[0].received.back().data, R"({"type":"Finalize"})");
  const std::vector<TranscriptLine> lines = {{0, "hello there"}};
  EXPECT_EQ(snapshot_live_meeting_transcript(), lines);
  auto req_seen = backend.requests_to("/api/meeting/deepgram-key");
  ASSERT_EQ(req_seen.size(), 1u);
  EXPECT_EQ(req_seen[0].header("X-Email"), "ana@example.test");
  EXPECT_EQ(req_seen[0].header("X-Token"), "tok-1");
}

TEST(DeepgramStream, OnlyAMeteredRelayEndingIsRetriedAndEachAttemptStartsAtSampleZero) {
  struct row {
    std::string credential;  // {relay} is replaced by the peer's URL
    std::string error;
    std::size_t connections;
  };
  // Three connections are the first attempt and two retries. That takes both the relay and a JSON
  // true: the string "true" does not count as metered, and a direct stream ends at once even with
  // the flag set.
  const std::vector<row> rows = {
      {R"({"mode":"proxy","proxy_url":"{relay}","capture_metered":true})", std::string(replay_error_text), 3},
      {R"({"mode":"proxy","proxy_url":"{relay}","capture_metered":"true"})", "Meeting stream disconnected", 1},
      {R"({"key":"k","capture_metered":true})", "Meeting stream disconnected", 1},
  };
  for (const auto& r : rows) {
    // With no replies to send, the peer simply closes after the first audio frame, an ending the
    // session did not ask for.
    stream_peer peer({.after_bytes = 1, .replies = {}, .close_after_replies = true});
    qbk::test::fake_backend backend;
    std::string cred = r.credential;
    // The peer's port is known only at run time, hence the placeholder; 7 is its length. The
    // direct row has none and connects to listen_url.
    if (auto pos = cred.find("{relay}"); pos != std::string::npos) cred.replace(pos, 7, peer.url("/ws/meeting-stream"));
    backend.script("GET", "/api/meeting/deepgram-key", {{200, cred}});
    // 16000 samples are 32000 bytes, exactly one frame, so the first frame of each attempt can be
    // compared with the whole buffer.
    auto req = capture_with(16000);
    auto out = run_meeting_stream(req, fast_settings(backend, peer));
    ASSERT_FALSE(out) << r.credential;
    EXPECT_EQ(out.error().message, r.error) << r.credential;
    const auto c = peer.connections();
    ASSERT_EQ(c.size(), r.connections) << r.credential;
    for (const auto& conn : c) {
      ASSERT_FALSE(conn.received.empty());
      EXPECT_EQ(conn.received[0].data, bytes_of(*req.samples));  // from the first sample
    }
    // The relay gets the account and meeting in headers and no Authorization, and its address is
    // used as given, without the listen query.
    if (r.connections == 3) {
      EXPECT_EQ(c[0].target, "/ws/meeting-stream");
      EXPECT_EQ(c[0].header("X-Email"), "ana@example.test");
      EXPECT_EQ(c[0].header("X-Token"), "tok-1");
      EXPECT_EQ(c[0].header("X-Meeting-Id"), req.meeting_id);
      EXPECT_EQ(c[0].header("Authorization"), "<none>");
    }
  }
}

TEST(DeepgramStream, KeepAliveOnlyWhileTheBufferStandsStill) {
  // The default script neither answers nor closes, so the connection stays open and idle.
  stream_peer peer({});
  qbk::test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k","auth_type":"bearer"})"}});
  auto req = capture_with(100);
  auto s = fast_settings(backend, peer);
  // Eight ticks, so several passes find no new samples before a KeepAlive is due.
  s.keepalive_after = 400ms;
  std::thread session([&] { (void)run_meeting_stream(req, s); });
  ASSERT_TRUE(peer.wait_for([](const auto& c) {
    int keepalives = 0;
    for (const auto& m : c.empty() ? std::vector<peer_message>{} : c[0].received)
      keepalives += m.data == R"({"type":"KeepAlive"})";
    return keepalives >= 2;
  }));
  req.stop_flag->store(true);
  session.join();
  const auto c = peer.connections();
  // Lower-case "bearer" selects the scheme, the counterpart to "Bearer" in the direct stream test.
  EXPECT_EQ(c[0].header("Authorization"), "Bearer k");
  EXPECT_TRUE(c[0].received[0].binary);
  // Directly after the audio: a tick without new samples sends no empty frame in between.
  EXPECT_EQ(c[0].received[1].data, R"({"type":"KeepAlive"})");
}

TEST(DeepgramStream, CredentialAndRequestFailuresEndTheSessionWithTheirText) {
  stream_peer peer({});
  struct row {
    qbk::test::scripted_reply reply;
    std::string error_prefix;
  };
  // A body that is valid JSON but no object has no key, while an empty body fails in parsing.
  // Proxy mode does not fall back to the key beside it. Relays on other hosts are refused before
  // connecting, and the JSON escapes in the last key become a real line break, which a header
  // value cannot hold.
  const std::vector<row> rows = {
      {{401, R"({"error":"x"})"}, "Deepgram key request failed: HTTP 401 Unauthorized"},
      {{200, "[1]"}, "No key in response"},
      {{200, "null"}, "No key in response"},
      {{200, ""}, "Failed to parse key response: "},
      {{200, R"({"mode":"proxy","key":"k"})"}, "Proxy mode missing proxy_url"},
      {{200, R"({"mode":"proxy","proxy_url":"wss://elsewhere.example.test/ws/meeting-stream"})"},
       "Failed to build WS request: "},
      {{200, R"({"mode":"proxy","proxy_url":"ws://10.0.0.1/ws/meeting-stream"})"}, "Failed to build WS request: "},
      {{200, R"({"key":"k\r\nX-Evil: 1"})"}, "Failed to build WS request: "},
  };
  for (const auto& r : rows) {
    qbk::test::fake_backend backend;
    backend.script("GET", "/api/meeting/deepgram-key", {r.reply});
    auto req = capture_with(10);
    auto out = run_meeting_stream(req, fast_settings(backend, peer));
    ASSERT_FALSE(out) << r.reply.body;
    // A prefix is enough because some of the messages go on with details from the layer below.
    EXPECT_TRUE(out.error().message.starts_with(r.error_prefix)) << r.reply.body << " -> " << out.error().message;
  }
  // None of these rows got as far as opening a websocket.
  EXPECT_TRUE(peer.connections().empty());

  qbk::test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k"})"}});
  auto s = fast_settings(backend, peer);
  // Nothing listens on this port, so the credential is fine and the connection itself fails.
  s.listen_url = "ws://127.0.0.1:" + std::to_string(qbk::test::unused_loopback_port()) + "/v1/listen";
  auto req = capture_with(10);
  auto out = run_meeting_stream(req, s);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with("WebSocket connect failed: ")) << out.error().message;
  // A failed connect on a direct stream ends the session without asking for a second credential.
  EXPECT_EQ(backend.requests_to("/api/meeting/deepgram-key").size(), 1u);
}

TEST(DeepgramStream, RegisteringKeepsTheCaptureHooksOfOtherModules) {
  bool interview_stopped = false;
  qbk::meeting_capture::capture_services other;
  other.stop_interview_on_capture_failure = [&] { interview_stopped = true; };
  // The other module's hook is in place first, so registering has to add to the installed services
  // and not start from an empty set.
  qbk::meeting_capture::set_capture_services(other);
  register_deepgram_ws();
  auto now = qbk::meeting_capture::installed_capture_services();
  EXPECT_TRUE(now.clear_live_transcript);
  EXPECT_TRUE(now.run_live_stream);
  ASSERT_TRUE(now.stop_interview_on_capture_failure);
  // Calling it shows that it is still the same hook and not just some non-empty one.
  now.stop_interview_on_capture_failure();
  EXPECT_TRUE(interview_stopped);
  // The hook refers to a local of this test, so it must not stay installed after the test returns.
  qbk::meeting_capture::set_capture_services({});
}
