// Meeting capture against a real PulseAudio server (scripts/desktop-env.sh):
// each test loads a null sink of its own as the meeting's output device and
// plays a known tone into it with paplay, while speech is played into the
// fake microphone. The system track must hold the tone, the candidate track
// the speech, and the commands must answer as the pages expect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording.hpp"
#include "audio/wav.hpp"
#include "bridge/events.hpp"
#include "meeting_capture/capture.hpp"
#include "platform/keep_awake.hpp"
#include "platform/system_audio.hpp"
#include "session_mic/session_mic.hpp"
#include "shell/level_meters.hpp"
#include "activity/update_guard.hpp"
#include "support/command_call.hpp"
#include "support/null_sink.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qbk;
using nlohmann::json;
using qbk::test::call;

namespace {

struct event_log {
  std::mutex m;
  std::vector<std::pair<std::string, json>> events;
  void add(const std::string& n, const json& p) {
    std::lock_guard lock(m);
    events.emplace_back(n, p);
  }
  std::vector<json> all(const std::string& name) {
    std::lock_guard lock(m);
    std::vector<json> out;
    for (auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
};

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
const char* fake_sink() { return std::getenv("QBK_FAKE_MIC_SINK"); }

// The share of a signal's power at one frequency (Goertzel over the whole
// span, normalised by the total power): about 1 for a pure tone, near 0 for
// speech or silence.
double tone_share(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to, double hz) {
  const double w = 2 * M_PI * hz / 16000.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, total = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += static_cast<double>(x[i]) * x[i];
  }
  const double n = static_cast<double>(to - from);
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return total > 0 ? 2 * power / (n * total) : 0.0;
}

double rms(const std::vector<std::int16_t>& x) {
  double s = 0;
  for (auto v : x) s += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

std::vector<std::int16_t> read_track(const fs::path& p) {
  auto r = audio::wav_file_reader::open(p);
  EXPECT_TRUE(r) << p << ": " << (r ? "" : r.error().message);
  std::vector<std::int16_t> out;
  if (!r) return out;
  EXPECT_EQ(r->spec(), (audio::wav_spec{1, 16000, 16, audio::sample_format::integer})) << p;
  for (;;) {
    auto s = r->next_i16();
    EXPECT_TRUE(s) << p;
    if (!s || !*s) break;
    out.push_back(**s);
  }
  return out;
}

// A freshly loaded null sink may hold back its first block of audio for up
// to two seconds (it renders in long blocks until a low-latency reader is
// noticed). Waits for the capture's first samples; returns when they came
// and how many there were, so lengths are measured from there.
std::pair<std::chrono::steady_clock::time_point, std::size_t> first_samples() {
  auto live = meeting_capture::live_samples_handle();
  EXPECT_TRUE(live);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (live && live->size() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return {std::chrono::steady_clock::now(), live ? live->size() : 0};
}

// The loud stretch of a track (the tone), ignoring the fade in and out.
std::pair<std::size_t, std::size_t> loud_span(const std::vector<std::int16_t>& x) {
  std::size_t from = 0, to = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::abs(x[i]) > 3000) {
      if (!from) from = i;
      to = i;
    }
  return {from, to};
}

class MeetingCaptureDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qbk-meet-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    speech_ = dir_ / "speech.wav";
    if (fake_sink()) {
      run("espeak-ng -s 150 -w " + sh_quote(speech_.string()) + " 'Please add milk and bread to my shopping list.'");
    }
    meeting_capture::register_meeting_capture_commands();
    session_mic::register_session_mic_commands();
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    if (!fake_sink()) GTEST_SKIP() << "needs the desktop environment (scripts/desktop-env.sh)";
    ASSERT_TRUE(fs::exists(speech_)) << "espeak-ng did not write the speech clip";
    home_.emplace();
    bridge::set_event_sink([this](const std::string& n, const json& p, const std::optional<std::string>&) {
      events.add(n, p);
    });
  }
  void TearDown() override {
    meeting_capture::stop_capture_threads();
    bridge::set_event_sink({});
    meeting_capture::set_startup_wait_for_testing(25s);
    home_.reset();
  }

  fs::path meetings() const { return home_->program_dir() / "meetings"; }

  static void play(const std::string& device, const fs::path& file) {
    ASSERT_EQ(run("paplay --latency-msec=20 --device=" + device + " " + sh_quote(file.string())), 0);
  }

  event_log events;
  std::optional<test::scoped_data_home> home_;
  static inline fs::path dir_, speech_;
};

TEST_F(MeetingCaptureDesktop, ToneGoesToTheSystemTrackAndSpeechToTheCandidateTrack) {
  test::null_sink sink("meeting", "format=float32le rate=48000 channels=2");
  ASSERT_TRUE(sink.loaded);
  auto index = sink.index();
  ASSERT_TRUE(index);
  auto meter = shell::start_level_meter(shell::meeting_level_meter(audio::meeting_capture_active, audio::system_audio_level), nullptr);
  ASSERT_TRUE(meter);

  test::sine_tone tone(sink.name);
  auto started = call("main", "start_meeting_capture", {{"deviceIndex", *index}, {"email", "e@x"}, {"token", "t"}});
  ASSERT_TRUE(started.ok) << started.error;
  const auto [t0, n0] = first_samples();
  const std::string id = started.value.get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(audio::meeting_capture_active.load());
  EXPECT_TRUE(session_mic::session_mic_active.load());
  EXPECT_TRUE(activity::activity_busy(activity::activity_source::meeting_capture_active));
  EXPECT_TRUE(activity::activity_busy(activity::activity_source::session_mic_active));
  EXPECT_TRUE(activity::capture_activity());
  EXPECT_EQ(meeting_capture::current_meeting_id(), id);
  EXPECT_TRUE(call("main", "verify_capture_ready", {{"captureId", id}}).ok);
  auto again = call("main", "start_meeting_capture", {{"deviceIndex", *index}, {"email", "e"}, {"token", "t"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "Meeting capture already in progress");

  auto live = meeting_capture::live_samples_handle();
  ASSERT_TRUE(live);
  play(fake_sink(), speech_);
  std::this_thread::sleep_for(300ms);

  const auto t1 = std::chrono::steady_clock::now();
  auto stopped = call("main", "stop_meeting_capture", {{"captureId", id}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  const double elapsed = std::chrono::duration<double>(t1 - t0).count();
  meter->stop();
  EXPECT_FALSE(audio::meeting_capture_active.load());
  EXPECT_FALSE(session_mic::session_mic_active.load());
  EXPECT_FALSE(activity::capture_activity());

  const json& r = stopped.value;
  EXPECT_EQ(r["meeting_id"], id);
  EXPECT_EQ(fs::path(r["wav_path"].get<std::string>()), meetings() / (id + ".wav"));
  ASSERT_TRUE(r["candidate_wav_path"].is_string());
  const fs::path cand = r["candidate_wav_path"].get<std::string>();
  EXPECT_EQ(cand.parent_path(), meetings());
  EXPECT_EQ(cand.filename().string().rfind("candidate-", 0), 0u);

  const auto sys = read_track(meetings() / (id + ".wav"));
  const auto mic = read_track(cand);
  EXPECT_NEAR(static_cast<double>(sys.size() - n0) / 16000.0, elapsed, 0.3);
  EXPECT_DOUBLE_EQ(r["duration_secs"].get<double>(), static_cast<double>(sys.size()) / 16000.0);
  // The live buffer got exactly what the track holds, from its first sample.
  std::vector<std::int16_t> copied;
  EXPECT_EQ(live->copy_from(0, copied), sys.size());
  EXPECT_EQ(copied, sys);

  // The tone is the system track's loud part; the microphone hears speech, not the tone.
  ASSERT_GT(sys.size(), 16000u);
  const auto [loud_from, loud_to] = loud_span(sys);
  ASSERT_GT(loud_to, loud_from + 16000) << "the tone did not reach the system track";
  EXPECT_GT(tone_share(sys, loud_from, loud_to, 1000), 0.9);
  EXPECT_GT(rms(mic), 100.0) << "no speech in the candidate track";
  EXPECT_LT(tone_share(mic, 0, mic.size(), 1000), 0.05);

  auto volumes = events.all("meeting-volume");
  ASSERT_FALSE(volumes.empty());
  double loudest = 0;
  for (const auto& v : volumes) loudest = std::max(loudest, v.get<double>());
  EXPECT_GT(loudest, 0.0);

  auto late = call("main", "stop_meeting_capture", {{"captureId", id}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "This capture has already ended");
  auto none = call("main", "stop_meeting_capture", json::object());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "No active meeting capture");
  auto gone = call("main", "verify_capture_ready", {{"captureId", id}});
  EXPECT_EQ(gone.error, "Audio capture stopped during startup. Check your devices and permissions, then retry.");
}

TEST_F(MeetingCaptureDesktop, EverySinkFormatBecomes16kMonoWithTheToneIntact) {
  struct row {
    const char* name;
    const char* args;
  };
  for (const row& r : {row{"float32le 48 kHz stereo", "format=float32le rate=48000 channels=2"},
                       row{"s16le 44.1 kHz", "format=s16le rate=44100 channels=2"},
                       row{"s24le 48 kHz mono", "format=s24le rate=48000 channels=1"},
                       row{"s32le 32 kHz", "format=s32le rate=32000 channels=2"}}) {
    SCOPED_TRACE(r.name);
    static int n = 0;
    test::null_sink sink("meeting_" + std::to_string(++n), r.args);
    ASSERT_TRUE(sink.loaded);
    auto index = sink.index();
    ASSERT_TRUE(index);
    test::sine_tone tone(sink.name);
    auto id = meeting_capture::start_meeting_capture(index, "e", "t");
    ASSERT_TRUE(id) << id.error().message;
    const auto [t0, n0] = first_samples();
    std::this_thread::sleep_for(1500ms);
    auto stopped = meeting_capture::stop_meeting_capture(*id);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(stopped) << stopped.error().message;
    const auto sys = read_track(stopped->wav_path);
    EXPECT_NEAR(static_cast<double>(sys.size() - n0) / 16000.0, elapsed, 0.3);
    const auto [from, to] = loud_span(sys);
    ASSERT_GT(to, from + 16000);
    EXPECT_GT(tone_share(sys, from, to, 1000), 0.9);
    // The same level whatever the sink's sample width.
    int peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(sys[i])));
    EXPECT_NEAR(peak, 16383, 400) << "module-sine plays at half of full scale";
  }
}

TEST_F(MeetingCaptureDesktop, UnloadingTheSinkEndsTheCaptureWithAValidTrack) {
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  auto index = sink.index();
  ASSERT_TRUE(index);
  auto tone = std::make_unique<test::sine_tone>(sink.name);
  auto id = meeting_capture::start_meeting_capture(index, "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  const auto [t0, n0] = first_samples();
  std::this_thread::sleep_for(700ms);
  sink.unload();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (events.all("capture-error").empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  auto errors = events.all("capture-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["capture_id"], *id);
  EXPECT_EQ(errors[0]["code"], "system_audio_failed");
  EXPECT_EQ(errors[0]["message"].get<std::string>().rfind("System audio device stopped responding. Reconnect it and retry: ", 0), 0u)
      << errors[0]["message"];
  // The capture stops itself: the state goes, the microphone stops.
  meeting_capture::wait_for_stop_threads_for_testing();
  EXPECT_FALSE(meeting_capture::current_meeting_id());
  EXPECT_FALSE(audio::meeting_capture_active.load());
  EXPECT_FALSE(session_mic::session_mic_active.load());
  const auto sys = read_track(meetings() / (*id + ".wav"));
  EXPECT_NEAR(static_cast<double>(sys.size() - n0) / 16000.0, elapsed, 0.3);
  auto late = call("main", "stop_meeting_capture", {{"captureId", *id}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "This capture has already ended");
}

TEST_F(MeetingCaptureDesktop, AFailedStartLeavesNoTrackAndNoFlag) {
  auto devices = platform::list_output_devices();
  ASSERT_TRUE(devices);
  const auto beyond = static_cast<std::uint32_t>(devices->size() + 3);
  auto r = call("main", "start_meeting_capture", {{"deviceIndex", beyond}, {"email", "e"}, {"token", "t"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("No output device at index " + std::to_string(beyond) + ": ", 0), 0u) << r.error;
  EXPECT_FALSE(audio::meeting_capture_active.load());
  EXPECT_FALSE(session_mic::session_mic_active.load());
  meeting_capture::wait_for_stop_threads_for_testing();
  EXPECT_TRUE(!fs::exists(meetings()) || fs::is_empty(meetings()));

  auto listed = call("main", "list_output_devices", json::object());
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_EQ(listed.value.size(), devices->size());
  for (std::size_t i = 0; i < devices->size(); ++i) EXPECT_EQ(listed.value[i]["index"], i);
  auto refused = call("overlay", "start_meeting_capture", {{"deviceIndex", nullptr}, {"email", "e"}, {"token", "t"}});
  EXPECT_EQ(refused.error, "This action is not available from this window.");
}

TEST_F(MeetingCaptureDesktop, ADictationEndingDuringAMeetingKeepsTheMachineAwake) {
  auto id = meeting_capture::start_meeting_capture(std::nullopt, "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  const int meeting_holds = platform::awake_hold_count();
  EXPECT_GE(meeting_holds, 1);
  const bool inhibited = platform::awake_inhibitor_active();
  ASSERT_TRUE(audio::start_recording(std::nullopt));
  EXPECT_EQ(platform::awake_hold_count(), meeting_holds + 1);
  (void)audio::stop_recording_internal();
  EXPECT_EQ(platform::awake_hold_count(), meeting_holds);
  // The system's inhibitor (where the test bus offers one) is still taken.
  EXPECT_EQ(platform::awake_inhibitor_active(), inhibited);
  ASSERT_TRUE(meeting_capture::stop_meeting_capture(std::nullopt));
  EXPECT_EQ(platform::awake_hold_count(), 0);
}

TEST_F(MeetingCaptureDesktop, TheSessionMicrophoneRunsOnItsOwnThroughItsCommands) {
  auto started = call("main", "start_session_mic_recording", json::object());
  ASSERT_TRUE(started.ok) << started.error;
  const fs::path path = started.value.get<std::string>();
  EXPECT_TRUE(activity::activity_busy(activity::activity_source::session_mic_active));
  auto twice = call("main", "start_session_mic_recording", json::object());
  EXPECT_EQ(twice.error, "Session microphone recording already in progress");
  play(fake_sink(), speech_);
  auto stopped = call("main", "stop_session_mic_recording", json::object());
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.value["wav_path"], path.string());
  const auto mic = read_track(path);
  EXPECT_DOUBLE_EQ(stopped.value["duration_secs"].get<double>(), static_cast<double>(mic.size()) / 16000.0);
  EXPECT_GT(rms(mic), 100.0);
  EXPECT_FALSE(activity::activity_busy(activity::activity_source::session_mic_active));
  auto none = call("main", "stop_session_mic_recording", json::object());
  EXPECT_EQ(none.error, "No active session microphone recording");
}

}  // namespace
