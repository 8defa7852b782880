// Speaker clips cut from a meeting's audio, and meeting answers from a
// scripted backend on loopback with the four events they send.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/wav.hpp"
#include "common/base64.hpp"
#include "bridge/events.hpp"
#include "config/config.hpp"
#include "meeting/answers.hpp"
#include "meeting/capture.hpp"
#include "meeting/clips.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using namespace qbk::meeting;
using namespace std::chrono_literals;
using nlohmann::json;
using qbk::test::fake_backend;

namespace {

// The tracks in these tests are named by this UUID, alone or after "mix-", the two shapes they
// hand to extract_speaker_clips.
const std::string k_id = "6f1c3a52-8d0e-4c55-9a51-2b7f7c1d0e11";

// Sample i holds i % 30000, so a clip shows which stretch it came from.
std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> s(n);
  // Stopping at 29999 keeps each value inside int16_t, so the cast never wraps. The pattern
  // repeats every 30000 samples (1.875 s), which means two stretches a whole multiple of that
  // apart would look the same.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 30000);
  return s;
}

// Undoes the clip's two wrappings, base64 and then WAV, and requires the header to equal a default
// wav_spec, so a test that compares samples checks the clip's format as well.
std::vector<std::int16_t> clip_samples(const speaker_clip& c) {
  auto bytes = qbk::common::base64_decode(c.audio_b64);
  EXPECT_TRUE(bytes);
  auto parsed = qbk::audio::parse_wav_16(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(parsed->spec, (qbk::audio::wav_spec{}));
  return parsed->samples;
}

// Gives each test its own data home holding a 100 s ramp track under a valid meeting name. A test
// may overwrite that track, since the next one gets a new fixture and a new file.
class SpeakerClips : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = home.program_dir() / "meetings";
    fs::create_directories(dir);
    wav = dir / (k_id + ".wav");
    // 16000 samples a second for 100 s make 1600000 samples; the turn from 99.9 to 100.1 s relies
    // on the file ending exactly there.
    write(wav, qbk::audio::encode_wav_16k_mono(ramp(16000 * 100)));
  }
  static void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    qbk::test::write_file(p, std::string(bytes.begin(), bytes.end()));
  }
  qbk::test::scoped_data_home home;
  fs::path dir, wav;
};

TEST_F(SpeakerClips, BoundsCapAndOrder) {
  // Speaker 2: out of order, a negative start, and 80 s in all (capped at 60 s).
  // Speaker 0: 3 s. Speaker 1: 1 s (skipped). Speaker 3: exactly 40000 samples.
  // Speaker 4: 39999 samples. Speaker 5: starts beyond the file.
  const std::vector<utterance> us{
      {2, "", 50, 90}, {2, "", -1, 40}, {0, "", 3, 6}, {1, "", 0, 1},
      {3, "", 10, 12.5}, {4, "", 10, 12.4999375}, {5, "", 200, 300}, {3, "", 99.9, 100.1},
  };
  auto clips = extract_speaker_clips(wav.string(), us);
  ASSERT_TRUE(clips) << clips.error().message;
  // Three of the six speakers remain. Speaker 1 has 16000 samples and speaker 4 has 2.4999375 s *
  // 16000 = 39999, both too few; speaker 5 has nothing inside the file.
  ASSERT_EQ(clips->size(), 3u);
  // Clips come back by rising speaker id, although speaker 2 is the first in the input.
  EXPECT_EQ(clips->at(0).speaker_id, 0u);
  EXPECT_EQ(clips->at(1).speaker_id, 2u);
  EXPECT_EQ(clips->at(2).speaker_id, 3u);

  const auto all = ramp(16000 * 100);
  auto s0 = clip_samples(clips->at(0));
  // Seconds become sample positions at 16000 each, with the end left out: 3 s is 48000 and 6 s is
  // 96000.
  EXPECT_EQ(s0, std::vector<std::int16_t>(all.begin() + 48000, all.begin() + 96000));
  auto s2 = clip_samples(clips->at(1));
  // The cap has to be 640000 + 320000 = 960000 samples for the comparison below to hold. The turn
  // that starts at -1 s comes first although it is listed second, and it fills 40 s; the other
  // then gives 20 of its 40 s.
  ASSERT_EQ(s2.size(), k_clip_cap_samples);
  std::vector<std::int16_t> want(all.begin(), all.begin() + 640000);  // 0 .. 40 s, from sample 0
  want.insert(want.end(), all.begin() + 800000, all.begin() + 800000 + 320000);  // the turn at 50 s, cut at the cap
  EXPECT_EQ(s2, want);
  auto s3 = clip_samples(clips->at(2));
  // 99.9 s is sample 1598400, and the file ends at 1600000, so 1600 of the 3200 samples asked for
  // exist.
  EXPECT_EQ(s3.size(), 40000u + 1600u) << "the second turn runs to the end of the file only";
}

TEST_F(SpeakerClips, FormatAndPathFailures) {
  // No utterances give an empty list and no error. The file is still checked in that case, as the
  // four-channel, outside and "not a wav" cases below show with empty lists too.
  EXPECT_TRUE(extract_speaker_clips(wav.string(), {})->empty());

  // The two-channel mix is what the saved record names after a merge: it is
  // downmixed, so both voices give clips.
  const fs::path mix = dir / ("mix-" + k_id + ".wav");
  // The second argument counts bytes: 16000 frames a second * 4 s * 4 bytes a frame (two channels
  // of two bytes) = 256000.
  std::vector<std::uint8_t> stereo = qbk::audio::wav_header({2, 16000, 16}, 16000 * 4 * 4);
  for (int i = 0; i < 16000 * 4; ++i) {
    for (std::int16_t v : {std::int16_t(1000), std::int16_t(3000)}) {
      // WAV samples are little-endian, so the low byte goes first; left and right alternate within
      // each frame.
      stereo.push_back(static_cast<std::uint8_t>(v & 0xff));
      stereo.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  write(mix, stereo);
  auto from_mix = extract_speaker_clips(mix.string(), {{0, "", 0, 3}});
  ASSERT_TRUE(from_mix) << from_mix.error().message;
  ASSERT_EQ(from_mix->size(), 1u);
  auto s = clip_samples(from_mix->at(0));
  // One output sample for each stereo frame: 3 s * 16000 = 48000. Reading the data as mono would
  // shift the times.
  ASSERT_EQ(s.size(), 48000u);
  // The average of 1000 and 3000. Picking one channel would give 1000 or 3000, and a plain sum
  // 4000.
  EXPECT_EQ(s[0], 2000);

  // This replaces the ramp track with a bare header and no samples, so the format must be refused
  // on the header's values alone.
  write(wav, qbk::audio::wav_header({1, 44100, 16}, 0));
  auto other_rate = extract_speaker_clips(wav.string(), {{0, "", 0, 3}});
  ASSERT_FALSE(other_rate);
  EXPECT_EQ(other_rate.error().message, "Unexpected WAV format: 1ch 44100Hz 16bit");
  write(mix, qbk::audio::wav_header({4, 16000, 16}, 0));
  auto four = extract_speaker_clips(mix.string(), {});
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().message, "Unexpected WAV format: 4ch 16000Hz 16bit");

  // The name is a valid id and the content a valid track; the folder alone is what gets it
  // refused.
  const fs::path outside = home.root() / (k_id + ".wav");
  write(outside, qbk::audio::encode_wav_16k_mono(ramp(100)));
  auto refused = extract_speaker_clips(outside.string(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unexpected meeting audio path");

  qbk::test::write_file(wav, "not a wav");
  auto bad = extract_speaker_clips(wav.string(), {});
  ASSERT_FALSE(bad);
  // The rest of the message comes from the WAV reader, so just the fixed beginning is compared.
  EXPECT_TRUE(bad.error().message.starts_with("Failed to open WAV: ")) << bad.error().message;
}

// Collects what the code under test emits, in order. The sink keeps a pointer to this object, so
// the log must outlive its installation: a test ends by setting an empty sink. The mutex is there
// because an answer may emit from its own thread.
struct event_log {
  std::mutex m;
  std::vector<std::pair<std::string, json>> events;
  void install() {
    qbk::bridge::set_event_sink([this](const std::string& name, const json& payload, const std::optional<std::string>&) {
      std::lock_guard lock(m);
      events.emplace_back(name, payload);
    });
  }
};

// Calls the worker directly on the test's thread, so all its events are in the log when it returns
// and can be read without the lock.
TEST(MeetingAnswers, EventsForEachReply) {
  struct row {
    std::string name;
    qbk::test::scripted_reply reply;
    std::string event;
    json payload;
  };
  // White space goes from the ends of an answer but stays inside it, as the two spaces after "it"
  // show. Blank, null and absent answers share one error, and a status such as 503 counts before
  // the body, whose answer is then ignored.
  const std::vector<row> rows{
      {"trimmed", {200, R"({"answer":"  Ship it  on Friday.\n","x":1})"}, "meeting-copilot-answer-chunk",
       "Ship it  on Friday."},
      {"blank", {200, R"({"answer":" \n "})"}, "meeting-copilot-answer-error", "Meeting answer was empty"},
      {"null", {200, R"({"answer":null})"}, "meeting-copilot-answer-error", "Meeting answer was empty"},
      {"absent", {200, R"({})"}, "meeting-copilot-answer-error", "Meeting answer was empty"},
      {"503", {503, R"({"answer":"ignored"})"}, "meeting-copilot-answer-error",
       "Meeting answer service returned 503 Service Unavailable"},
      {"401 is no session expiry here", {401, "{}"}, "meeting-copilot-answer-error",
       "Meeting answer service returned 401 Unauthorized"},
  };
  fake_backend backend;
  event_log log;
  log.install();
  meeting_answer_settings settings{backend.base_url(), 3s};
  meeting_answer_question q{"When do we ship?", "Release planning", std::nullopt, "Agree a date", std::nullopt,
                            std::nullopt};
  for (const auto& r : rows) {
    backend.script("POST", "/api/meeting/answer", {r.reply});
    log.events.clear();
    meeting_answer_worker(q, "ana@example.test", "tok", settings);
    ASSERT_EQ(log.events.size(), 3u) << r.name;
    // Start and done frame each outcome with a null payload, failures included, so a page waiting
    // for done is released either way.
    EXPECT_EQ(log.events[0], (std::pair<std::string, json>{"meeting-copilot-answer-start", nullptr})) << r.name;
    EXPECT_EQ(log.events[1], (std::pair<std::string, json>{r.event, r.payload})) << r.name;
    EXPECT_EQ(log.events[2], (std::pair<std::string, json>{"meeting-copilot-answer-done", nullptr})) << r.name;
  }
  auto sent = backend.requests_to("/api/meeting/answer");
  // Six rows, six requests: a failed reply, even a 503, is not tried again.
  ASSERT_EQ(sent.size(), rows.size());
  // Unset optional fields are sent as empty strings, not left out. The keys stand in alphabetical
  // order because nlohmann::json sorts them, which makes the exact text comparable.
  EXPECT_EQ(sent[0].body,
            R"({"about_me":"","email":"ana@example.test","meeting_context":"Release planning","objective":"Agree a date",)"
            R"("profession":"","question":"When do we ship?","role":"","token":"tok"})");
  EXPECT_EQ(sent[0].header("X-Token"), "tok");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  // With nobody listening the request itself fails, and the worker still sends its three events.
  backend.stop();
  log.events.clear();
  meeting_answer_worker(q, "ana@example.test", "tok", settings);
  ASSERT_EQ(log.events.size(), 3u);
  EXPECT_EQ(log.events[1].first, "meeting-copilot-answer-error");
  EXPECT_TRUE(log.events[1].second.get<std::string>().starts_with("Meeting answer request failed: "));
  qbk::bridge::set_event_sink({});
}

TEST(MeetingAnswers, NotHtmlAndSignedOut) {
  fake_backend backend;
  // A 200 status is no proof of an answer: the HTML body fails as JSON at its first character.
  backend.script("POST", "/api/meeting/answer", {{200, "<html>", "text/html"}});
  auto r = request_meeting_answer({"q", "c"}, "e", "t", {backend.base_url(), 3s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "expected value at line 1 column 1");

  // A new data home has no saved sign-in, so the call must fail before it starts a thread or emits
  // an event.
  qbk::test::scoped_data_home home;
  event_log log;
  log.install();
  qbk::common::counted_threads threads;
  auto out = generate_meeting_answer(threads, {"q", "c"}, {backend.base_url(), 3s});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Not logged in");
  EXPECT_TRUE(log.events.empty());
  qbk::bridge::set_event_sink({});
}

// An answer is the recorder's thread: the exit's stop waits for it up to its
// grace, says that a thread blocked past it (on a slow backend) was let go,
// and once that thread ends nothing of it is left.
TEST(MeetingAnswers, TheRecordersStopWaitsForAnAnswerUpToItsGrace) {
  qbk::test::scoped_data_home home;
  qbk::config::Config signed_in;
  signed_in.last_email = "ana@example.test";
  signed_in.saved_access_token = "tok";
  // generate_meeting_answer takes no email or token, so the sign-in has to be on disk before the
  // first call.
  ASSERT_TRUE(qbk::config::write_config(signed_in));
  event_log log;
  log.install();
  struct row {
    const char* name;
    std::chrono::milliseconds reply_after;
    std::chrono::milliseconds grace;
    std::size_t let_go;
  };
  // The first reply comes after 300 ms, well inside 5 s, so no thread is let go; the second takes
  // 3 s against a grace of 300 ms, so one is.
  const std::vector<row> rows = {
      {"ends within the grace", 300ms, 5s, 0},
      {"blocked past the grace", 3s, 300ms, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Declared before the recorder and so destroyed after it: a thread the recorder still waits
    // for keeps its backend.
    fake_backend backend;
    backend.script("POST", "/api/meeting/answer", {{200, R"({"answer":"Friday"})", "application/json", r.reply_after}});
    qbk::meeting::recorder recorder;
    ASSERT_TRUE(generate_meeting_answer(recorder.threads(), {"q", "c"}, {backend.base_url(), 10s}));
    // Polls for at most 500 * 10 ms = 5 s until the request has arrived, so that the stop below
    // meets an answer already under way.
    for (int i = 0; i < 500 && backend.requests_to("/api/meeting/answer").empty(); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(backend.requests_to("/api/meeting/answer").size(), 1u) << "the answer never asked the backend";

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(recorder.stop_capture_threads(r.grace), r.let_go);
    // In the second row the limit is 1.3 s, short of the 3 s reply, so a stop that waited for the
    // thread would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, r.grace + 1s);
    // No answer starts once the exit has begun.
    auto late = generate_meeting_answer(recorder.threads(), {"q", "c"}, {backend.base_url(), 10s});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Could not start the answer worker");
    // The thread let go still ends by itself; the recorder's destructor waits for it.
    for (int i = 0; i < 1000 && recorder.threads().running() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(recorder.threads().running(), 0u);
  }
  std::lock_guard lock(log.m);
  // Two rows of three events; the refused late calls add none. Entries 1 and 4 are the chunks, so
  // the answer let go in the second row still delivered its text.
  ASSERT_EQ(log.events.size(), 6u);
  EXPECT_EQ(log.events[1], (std::pair<std::string, json>{"meeting-copilot-answer-chunk", "Friday"}));
  EXPECT_EQ(log.events[4], (std::pair<std::string, json>{"meeting-copilot-answer-chunk", "Friday"}));
  qbk::bridge::set_event_sink({});
}

}  // namespace
