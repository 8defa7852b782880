// Meeting capture against a real PulseAudio server (scripts/desktop-env.sh):
// each test loads a null sink of its own as the meeting's output device and
// plays a known tone into it with paplay, while speech is played into the
// fake microphone. The system track must hold the tone, the candidate track
// the speech, and the commands must answer as the pages expect; the live
// buffer holds only what its readers have not read; and a capture thread
// that fails, a process that is killed, a disk that is or becomes full and a
// live transcript that loses its connection each leave tracks that hold what
// was recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <new>

#include "audio/recording.hpp"
#include "audio/wav.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "meeting/live_stream.hpp"
#include "meeting/live_transcript.hpp"
#include "meeting/capture.hpp"
#include "meeting/commands.hpp"
#include "platform/keep_awake.hpp"
#include "platform/microphone.hpp"
#include "platform/system_audio.hpp"
#include "meeting/mic_track.hpp"
#include "shell/level_meters.hpp"
#include "activity/update_guard.hpp"
#include "support/child_process.hpp"
#include "support/command_call.hpp"
#include "support/fake_backend.hpp"
#include "support/null_sink.hpp"
#include "support/scoped_data_home.hpp"
#include "support/small_disk.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "support/ws_peer.hpp"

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
std::string fake_source() {
  const char* s = std::getenv("QBK_FAKE_MIC_SOURCE");
  return s ? s : "qbk_fake_mic";
}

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
std::pair<std::chrono::steady_clock::time_point, std::size_t> first_samples(meeting::recorder& r) {
  auto live = r.live_samples_handle();
  EXPECT_TRUE(live);
  if (live) (void)test::wait_until([&] { return live->end() != 0; }, std::chrono::seconds(4));
  return {std::chrono::steady_clock::now(), live ? live->end() : 0};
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
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    // Each test its own recorder, which the commands drive.
    rec_ = new meeting::recorder;
    meeting::connect_meeting_capture(*rec_);
    meeting::connect_session_mic(rec_->mic());
    commands_.emplace(meeting::meeting_commands(*rec_));
    if (!fake_sink()) GTEST_SKIP() << "needs the desktop environment (scripts/desktop-env.sh)";
    ASSERT_TRUE(fs::exists(speech_)) << "espeak-ng did not write the speech clip";
    home_.emplace();
    bridge::set_event_sink([this](const std::string& n, const json& p, const std::optional<std::string>&) {
      events.add(n, p);
    });
  }
  void TearDown() override {
    if (commands_) commands_->shut_down();
    commands_.reset();
    // Stops a capture still running (its tracks are finalised) and waits for
    // its stop threads.
    delete rec_;
    rec_ = nullptr;
    bridge::set_event_sink({});
    home_.reset();
  }

  fs::path meetings() const { return home_->program_dir() / "meetings"; }
  std::vector<fs::path> tracks() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(meetings(), ec))
      if (e.path().extension() == ".wav") out.push_back(e.path());
    return out;
  }
  // Waits up to 8 s for the first "capture-error".
  std::optional<json> capture_error() {
    (void)test::wait_until([&] { return !events.all("capture-error").empty(); }, 8s, 20ms);
    auto errors = events.all("capture-error");
    if (errors.empty()) return std::nullopt;
    return errors.front();
  }

  static void play(const std::string& device, const fs::path& file) {
    ASSERT_EQ(run("paplay --latency-msec=20 --device=" + device + " " + sh_quote(file.string())), 0);
  }

  // A command through the meeting's commands declared with rec_, as a page calls it.
  bridge::command_reply call(std::string_view window, std::string_view name, const json& args) {
    return test::call(*commands_, window, name, args);
  }

  event_log events;
  static inline meeting::recorder* rec_ = nullptr;
  std::optional<bridge::command_dispatcher> commands_;  // the meeting's commands, with rec_
  std::optional<test::scoped_data_home> home_;
  static inline fs::path dir_, speech_;
};

TEST_F(MeetingCaptureDesktop, ToneGoesToTheSystemTrackAndSpeechToTheCandidateTrack) {
  test::null_sink sink("meeting", "format=float32le rate=48000 channels=2");
  ASSERT_TRUE(sink.loaded);
  auto index = sink.index();
  ASSERT_TRUE(index);
  auto meter = shell::start_level_meter(shell::meeting_level_meter(rec_->capture_active(), rec_->system_audio_level()), nullptr);
  ASSERT_TRUE(meter);

  test::sine_tone tone(sink.name);
  rec_->update_capture_services(
      [](meeting::capture_services& s) { s.recent_samples_kept = 160000; });
  auto started = call("main", "start_meeting_capture", {{"deviceIndex", *index}, {"email", "e@x"}, {"token", "t"}});
  ASSERT_TRUE(started.ok) << started.error;
  const auto [t0, n0] = first_samples(*rec_);
  auto live_reader = rec_->live_samples_handle()->open_reader();
  EXPECT_EQ(live_reader.position(), 0u);
  const std::string id = started.value.get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(rec_->capture_active().load());
  EXPECT_TRUE(rec_->mic().active().load());
  EXPECT_TRUE(activity::activity_busy(activity::activity_source::meeting_capture_active));
  EXPECT_TRUE(activity::activity_busy(activity::activity_source::session_mic_active));
  EXPECT_TRUE(activity::capture_activity());
  EXPECT_EQ(rec_->current_meeting_id(), id);
  EXPECT_TRUE(call("main", "verify_capture_ready", {{"captureId", id}}).ok);
  auto again = call("main", "start_meeting_capture", {{"deviceIndex", *index}, {"email", "e"}, {"token", "t"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "Meeting capture already in progress");

  auto live = rec_->live_samples_handle();
  ASSERT_TRUE(live);
  play(fake_sink(), speech_);
  std::this_thread::sleep_for(300ms);

  const auto t1 = std::chrono::steady_clock::now();
  auto stopped = call("main", "stop_meeting_capture", {{"captureId", id}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  const double elapsed = std::chrono::duration<double>(t1 - t0).count();
  meter->stop();
  EXPECT_FALSE(rec_->capture_active().load());
  EXPECT_FALSE(rec_->mic().active().load());
  EXPECT_FALSE(activity::capture_activity());

  std::vector<std::int16_t> copied;
  EXPECT_EQ(live_reader.read(copied), 0u);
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
  // The live buffer got exactly what the track holds, from its first sample
  // (kept for a reader that joins within the first 10 s).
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
    auto id = rec_->start_meeting_capture(index, "e", "t");
    ASSERT_TRUE(id) << id.error().message;
    const auto [t0, n0] = first_samples(*rec_);
    std::this_thread::sleep_for(1500ms);  // a recording of that length
    auto stopped = rec_->stop_meeting_capture(*id);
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
  auto id = rec_->start_meeting_capture(index, "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  const auto [t0, n0] = first_samples(*rec_);
  std::this_thread::sleep_for(700ms);  // a track of some length before the device goes
  sink.unload();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (void)test::wait_until([&] { return !events.all("capture-error").empty(); }, 5s, 20ms);
  auto errors = events.all("capture-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["capture_id"], *id);
  EXPECT_EQ(errors[0]["code"], "system_audio_failed");
  EXPECT_EQ(errors[0]["message"].get<std::string>().rfind("System audio device stopped responding. Reconnect it and retry: ", 0), 0u)
      << errors[0]["message"];
  // The capture stops itself: the state goes, the microphone stops.
  rec_->wait_for_stop_threads_for_testing();
  EXPECT_FALSE(rec_->current_meeting_id());
  EXPECT_FALSE(rec_->capture_active().load());
  EXPECT_FALSE(rec_->mic().active().load());
  const auto sys = read_track(meetings() / (*id + ".wav"));
  EXPECT_NEAR(static_cast<double>(sys.size() - n0) / 16000.0, elapsed, 0.3);
  auto late = call("main", "stop_meeting_capture", {{"captureId", *id}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "This capture has already ended");
}

// Both tracks are read on one sound-server thread. The microphone goes away
// in the middle of a meeting: the system audio is still read until the
// capture ends itself with the microphone's error, both tracks keep what
// came, and the thread ends with the capture.
TEST_F(MeetingCaptureDesktop, LosingTheMicrophoneEndsTheCaptureAndBothTracksKeepWhatCame) {
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  auto id = rec_->start_meeting_capture(sink.index(), "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  const auto [t0, n0] = first_samples(*rec_);
  EXPECT_EQ(test::threads_named("qbk-tracks"), 1) << "one sound-server thread for both tracks";
  EXPECT_EQ(test::threads_named("qbk-microphone"), 0);
  std::this_thread::sleep_for(1500ms);  // a recording of that length
  std::optional<json> error;
  double elapsed = 0;
  {
    // Put the microphone back whatever happens, so later tests find it.
    struct put_back {
      std::string source = fake_source();
      ~put_back() {
        run(std::string("pactl load-module module-remap-source master=") + fake_sink() + ".monitor source_name=" +
            source);
        run("pactl set-default-source " + source);
      }
    } microphone;
    ASSERT_EQ(run("pactl unload-module $(pactl list short modules | awk '/module-remap-source/ && /source_name=" +
                  microphone.source + "/ {print $1}')"),
              0);
    error = capture_error();
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  ASSERT_TRUE(error) << "the capture went on without its microphone";
  EXPECT_EQ((*error)["capture_id"], *id);
  EXPECT_EQ((*error)["code"], "system_audio_failed");
  EXPECT_EQ((*error)["message"].get<std::string>().rfind(
                "Microphone disconnected or permission was revoked. Check Settings and retry: ", 0),
            0u)
      << (*error)["message"];
  rec_->wait_for_stop_threads_for_testing();
  EXPECT_FALSE(rec_->current_meeting_id());
  EXPECT_FALSE(rec_->mic().active().load());
  EXPECT_EQ(test::threads_named("qbk-tracks"), 0) << "the tracks' thread outlived them";
  const auto sys = read_track(meetings() / (*id + ".wav"));
  EXPECT_NEAR(static_cast<double>(sys.size() - n0) / 16000.0, elapsed, 0.3) << "the system audio went on";
  const auto [from, to] = loud_span(sys);
  ASSERT_GT(to, from + 16000);
  EXPECT_GT(tone_share(sys, from, to, 1000), 0.9);
  ASSERT_EQ(tracks().size(), 2u);
  for (const auto& t : tracks()) read_track(t);  // the candidate track too
}

// The tracks' streams share one sound-server thread: a microphone track
// opened, recording and closed again and again beside a running
// system-audio stream never holds that stream up, and the thread ends with
// the last stream.
TEST_F(MeetingCaptureDesktop, MicrophoneTracksComingAndGoingNeverHoldUpTheSystemAudio) {
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  test::sine_tone heard(fake_sink(), 440);
  auto devices = platform::list_output_devices();
  ASSERT_TRUE(devices);
  auto index = sink.index();
  ASSERT_TRUE(index);
  auto opened = platform::open_loopback_stream((*devices)[*index]);
  ASSERT_TRUE(opened) << opened.error().message;
  std::optional<platform::loopback_stream> loopback(std::move(*opened));
  ASSERT_TRUE(loopback->start());
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<double> longest_gap{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> got;
    auto last = std::chrono::steady_clock::now();
    while (!done.load()) {
      if (!loopback->wait(100ms)) continue;
      got.clear();
      if (!loopback->read(got)) break;
      if (got.empty()) continue;
      const auto now = std::chrono::steady_clock::now();
      if (bytes.load() > 0) {
        longest_gap.store(std::max(longest_gap.load(), std::chrono::duration<double>(now - last).count()));
      }
      last = now;
      bytes += got.size();
    }
  });
  struct end_reader {
    std::atomic<bool>& done;
    std::thread& t;
    ~end_reader() {
      done.store(true);
      if (t.joinable()) t.join();
    }
  } ending{done, reader};
  // The tracks come and go once the system audio flows (a fresh null sink may
  // hold its first block back), so every round runs beside it.
  ASSERT_TRUE(test::wait_until([&] { return bytes.load() > 0; }, 5s)) << "the system audio never came";
  auto mic = platform::default_input_device();
  ASSERT_TRUE(mic && *mic);
  auto cfg = platform::input_device_config(**mic);
  ASSERT_TRUE(cfg);
  for (int i = 0; i < 15; ++i) {
    platform::input_callbacks cb;
    cb.on_i16 = [](std::span<const std::int16_t>) {};
    cb.on_f32 = [](std::span<const float>) {};
    auto track = platform::open_input_stream(**mic, *cfg, cb, true, platform::input_use::meeting_track);
    ASSERT_TRUE(track) << "round " << i << ": " << track.error().message;
    EXPECT_EQ(test::threads_named("qbk-tracks"), 1) << "round " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 20 * (i % 5)));  // each track runs a while
  }
  done.store(true);
  reader.join();
  EXPECT_GT(bytes.load(), 0u) << "the system audio never came";
  EXPECT_LT(longest_gap.load(), 1.0) << "the system audio was held up";
  loopback.reset();  // the last stream goes
  EXPECT_EQ(test::threads_named("qbk-tracks"), 0);
}

TEST_F(MeetingCaptureDesktop, AFailedStartLeavesNoTrackAndNoFlag) {
  auto devices = platform::list_output_devices();
  ASSERT_TRUE(devices);
  const auto beyond = static_cast<std::uint32_t>(devices->size() + 3);
  auto r = call("main", "start_meeting_capture", {{"deviceIndex", beyond}, {"email", "e"}, {"token", "t"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("No output device at index " + std::to_string(beyond) + ": ", 0), 0u) << r.error;
  EXPECT_FALSE(rec_->capture_active().load());
  EXPECT_FALSE(rec_->mic().active().load());
  rec_->wait_for_stop_threads_for_testing();
  EXPECT_TRUE(!fs::exists(meetings()) || fs::is_empty(meetings()));

  auto listed = test::call("main", "list_output_devices", json::object());
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_EQ(listed.value.size(), devices->size());
  for (std::size_t i = 0; i < devices->size(); ++i) EXPECT_EQ(listed.value[i]["index"], i);
  auto refused = call("overlay", "start_meeting_capture", {{"deviceIndex", nullptr}, {"email", "e"}, {"token", "t"}});
  EXPECT_EQ(refused.error, "This action is not available from this window.");
}

TEST_F(MeetingCaptureDesktop, ADictationEndingDuringAMeetingKeepsTheMachineAwake) {
  auto id = rec_->start_meeting_capture(std::nullopt, "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  const int meeting_holds = platform::awake_hold_count();
  EXPECT_GE(meeting_holds, 1);
  const bool inhibited = platform::awake_inhibitor_active();
  audio::dictation_recorder dictation;
  ASSERT_TRUE(dictation.start_recording(std::nullopt));
  EXPECT_EQ(platform::awake_hold_count(), meeting_holds + 1);
  (void)dictation.stop_recording_internal();
  EXPECT_EQ(platform::awake_hold_count(), meeting_holds);
  // The system's inhibitor (where the test bus offers one) is still taken.
  EXPECT_EQ(platform::awake_inhibitor_active(), inhibited);
  ASSERT_TRUE(rec_->stop_meeting_capture(std::nullopt));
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

// With no sample kept for late readers, the buffer holds exactly what the
// slowest open reader has not read, while the capture appends.
TEST_F(MeetingCaptureDesktop, TheLiveBufferHoldsOnlyWhatItsReadersHaveNotRead) {
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  auto id = rec_->start_meeting_capture(sink.index(), "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  auto live = rec_->live_samples_handle();
  ASSERT_TRUE(live);
  auto steady = live->open_reader();
  auto idle = std::make_unique<meeting::live_sample_reader>(live->open_reader());
  first_samples(*rec_);
  std::vector<std::int16_t> got;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);  // the capture appends meanwhile: that is what is tested
    steady.read(got);
    EXPECT_EQ(live->oldest(), std::min(steady.position(), idle->position())) << "read " << i;
  }
  EXPECT_GT(steady.position(), 16000u * 8 / 10) << "the capture appended";
  EXPECT_EQ(live->oldest(), idle->position()) << "the idle reader holds back what it has not read";
  idle.reset();
  EXPECT_EQ(live->oldest(), steady.position()) << "closing it lets that go";
  std::this_thread::sleep_for(100ms);  // the capture appends meanwhile: that is what is tested
  steady.read(got);
  EXPECT_EQ(live->oldest(), steady.position());
  ASSERT_TRUE(rec_->stop_meeting_capture(*id));
}

// Whatever the capture thread throws (out of memory, here from a seam that
// runs on it) ends the capture as a device loss does: "capture-error", the
// microphone stopped, the state gone, the track whole.
TEST_F(MeetingCaptureDesktop, ACaptureThreadThatThrowsEndsTheCaptureAsADeviceLossDoes) {
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  auto packets = std::make_shared<std::atomic<int>>(0);
  rec_->update_capture_services([packets](meeting::capture_services& s) {
    s.packet_read_for_testing = [packets] {
      if (++*packets == 30) throw std::bad_alloc();
    };
  });
  auto id = rec_->start_meeting_capture(sink.index(), "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  auto error = capture_error();
  ASSERT_TRUE(error) << "no capture-error after the capture thread failed";
  EXPECT_EQ((*error)["capture_id"], *id);
  EXPECT_EQ((*error)["code"], "system_audio_failed");
  EXPECT_EQ((*error)["message"], "Meeting capture stopped unexpectedly: std::bad_alloc");
  rec_->wait_for_stop_threads_for_testing();
  EXPECT_FALSE(rec_->current_meeting_id());
  EXPECT_FALSE(rec_->capture_active().load());
  EXPECT_FALSE(rec_->mic().active().load()) << "the microphone still records";
  for (const auto& t : tracks()) read_track(t);  // both complete
  EXPECT_EQ(tracks().size(), 2u);
  EXPECT_EQ(call("main", "stop_meeting_capture", {{"captureId", *id}}).error, "This capture has already ended");
}

// A process killed in the middle of a meeting loses at most the last second
// of its tracks; the next start completes their headers.
TEST_F(MeetingCaptureDesktop, AKilledProcessLeavesTracksReachingToWithinASecondOfTheKill) {
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  auto index = sink.index();
  ASSERT_TRUE(index);
  test::child_process child({std::string(QBK_BINARY_DIR) + "/tests/capture_child", std::to_string(*index)});
  auto first = child.read_line(30s);
  ASSERT_TRUE(first && first->starts_with("started ")) << first.value_or("(nothing)");
  const std::string id = first->substr(8);
  // Killed once 1.5 s went to the system track: the 64 KiB buffer alone
  // would still hold all of it.
  std::uint64_t written = 0;
  while (written < 24000) {
    auto line = child.read_line(10s);
    ASSERT_TRUE(line && line->starts_with("written ")) << line.value_or("(nothing)");
    written = std::stoull(line->substr(8));
  }
  ::kill(child.pid(), SIGKILL);
  (void)test::wait_until([&] { return child.try_wait().has_value(); }, 2s, 10ms);
  ASSERT_TRUE(child.try_wait());

  const fs::path sys = meetings() / (id + ".wav");
  ASSERT_TRUE(fs::exists(sys));
  const auto on_disk = (fs::file_size(sys) - 44) / 2;
  EXPECT_GE(on_disk + 16000, written) << on_disk << " samples on the disk, " << written << " given to the track";
  meeting::repair_unfinished_tracks();
  const auto samples = read_track(sys);
  EXPECT_EQ(samples.size(), on_disk);
  const auto [loud_from, loud_to] = loud_span(samples);
  EXPECT_GT(loud_to, loud_from) << "the tone is in what was kept";
  ASSERT_EQ(tracks().size(), 2u);
  for (const auto& t : tracks()) read_track(t);  // the candidate track too
}

// A disk too full for even the tracks' headers fails the start itself, with
// the system's reason, and leaves no track behind.
TEST_F(MeetingCaptureDesktop, AFullDiskFailsTheStartAndLeavesNoTrack) {
  struct row {
    const char* name;
    std::size_t free_pages;
    std::string error;
  };
  for (const row& r : {row{"no room for the system track", 0, "Failed to create WAV file: No space left on device"},
                       row{"room for one header only", 1,
                           "Failed to create candidate WAV file: No space left on device"}}) {
    SCOPED_TRACE(r.name);
    test::small_disk disk(meetings(), r.free_pages * test::small_disk::page);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not() << "; audio_test covers the writer with a file size limit";
    test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
    auto started =
        call("main", "start_meeting_capture", {{"deviceIndex", *sink.index()}, {"email", "e"}, {"token", "t"}});
    ASSERT_FALSE(started.ok);
    EXPECT_EQ(started.error, r.error);
    rec_->wait_for_stop_threads_for_testing();
    EXPECT_TRUE(tracks().empty());
    EXPECT_FALSE(rec_->capture_active().load());
    EXPECT_FALSE(rec_->mic().active().load());
    EXPECT_FALSE(rec_->current_meeting_id());
  }
}

// A disk that fills while a meeting is recorded ends the capture, and both
// tracks say in their headers what they hold, without waiting for a repair.
TEST_F(MeetingCaptureDesktop, ADiskThatFillsDuringACaptureEndsItWithCompleteHeaders) {
  test::small_disk disk(meetings(), 8 * test::small_disk::page);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not() << "; audio_test covers the writer with a file size limit";
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  auto id = rec_->start_meeting_capture(sink.index(), "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  auto error = capture_error();
  ASSERT_TRUE(error) << "the capture went on with a full disk";
  const std::string message = (*error)["message"];
  EXPECT_TRUE(message == "Audio file write failed: No space left on device" ||
              message == "Microphone recording could not be saved: No space left on device")
      << message;
  // Before any stop or repair: what the headers say is what the files hold.
  const auto all = tracks();
  ASSERT_EQ(all.size(), 2u);
  std::uint64_t data = 0;
  for (const auto& t : all) {
    auto r = audio::wav_file_reader::open(t);
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(r->sample_count(), (fs::file_size(t) - 44) / 2) << t;
    data += r->sample_count();
  }
  EXPECT_GT(data, 0u);
  rec_->wait_for_stop_threads_for_testing();
  EXPECT_FALSE(rec_->mic().active().load());
}

// The live transcript loses its connection: it comes back on a new one,
// sending on from where the last one stopped, the pages are told both, and
// the recording never notices.
TEST_F(MeetingCaptureDesktop, TheLiveTranscriptReconnectsWhileTheRecordingGoesOn) {
  std::mutex m;
  std::vector<std::string> audio_per_connection;
  test::ws_peer peer([&](test::ws_peer_connection& c) {
    std::size_t index = 0;
    {
      std::lock_guard lock(m);
      index = audio_per_connection.size();
      audio_per_connection.emplace_back();
    }
    bool answered = false;
    while (auto frame = c.read()) {
      if (!frame->binary) continue;
      {
        std::lock_guard lock(m);
        audio_per_connection[index] += frame->data;
      }
      if (index == 0) {
        c.drop();
      } else if (!answered) {
        answered = true;
        c.write_text(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"still here"}]}})");
      }
    }
  });
  test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k"})"}});
  meeting::stream_settings settings;
  settings.backend_url = backend.base_url();
  settings.listen_url = peer.url("/v1/listen");
  settings.tick = 50ms;
  settings.reconnect_first = 300ms;
  rec_->update_capture_services([settings](meeting::capture_services& s) {
    s.clear_live_transcript = [] { rec_->transcript().clear(); };
    s.run_live_stream = [settings](const meeting::live_stream_request& req) {
      return meeting::run_meeting_stream(req, settings);
    };
  });
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  auto id = rec_->start_meeting_capture(sink.index(), "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  const auto [t0, n0] = first_samples(*rec_);
  auto lines = [&] {
    std::vector<std::string> out;
    for (const auto& e : events.all("meeting-transcript-chunk")) out.push_back(e["text"]);
    return out;
  };
  (void)test::wait_until([&] { return lines().size() >= 3; }, 15s, 20ms);
  std::this_thread::sleep_for(300ms);  // no further line within 300 ms
  auto stopped = rec_->stop_meeting_capture(*id);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(lines(), (std::vector<std::string>{std::string(meeting::live_interrupted_notice),
                                               std::string(meeting::live_resumed_notice), "still here"}));
  EXPECT_TRUE(events.all("capture-error").empty());

  const auto sys = read_track(stopped->wav_path);
  EXPECT_NEAR(static_cast<double>(sys.size() - n0) / 16000.0, elapsed, 0.3) << "the recording went on";
  std::string track;
  for (auto v : sys) {
    track += static_cast<char>(static_cast<std::uint16_t>(v) & 0xff);
    track += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  std::lock_guard lock(m);
  ASSERT_GE(audio_per_connection.size(), 2u);
  const std::string& before = audio_per_connection[0];
  const std::string& after = audio_per_connection[1];
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(track.compare(0, before.size(), before), 0) << "the first connection got the capture from its start";
  // The second connection went on where the first stopped: nothing twice,
  // and missing at most what was in flight when the connection dropped and
  // the last tick's samples when the capture stopped.
  ASSERT_LE(before.size() + after.size(), track.size());
  EXPECT_LT(track.size() - before.size() - after.size(), 32000u);
}

// The live transcript's thread is the recorder's: the exit's stop waits for
// it, within its grace, even while the service keeps it in the closing
// handshake (it read the first audio, then never answers again).
TEST_F(MeetingCaptureDesktop, TheExitWaitsForTheLiveTranscriptsThread) {
  test::ws_peer peer([](test::ws_peer_connection& c) {
    if (c.read()) c.stall();
  });
  test::fake_backend backend;
  backend.script("GET", "/api/meeting/deepgram-key", {{200, R"({"key":"k"})"}});
  meeting::stream_settings settings;
  settings.backend_url = backend.base_url();
  settings.listen_url = peer.url("/v1/listen");
  settings.tick = 50ms;
  settings.close_timeout = 600ms;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  rec_->update_capture_services([settings, ended](meeting::capture_services& s) {
    s.run_live_stream = [settings, ended](const meeting::live_stream_request& req) {
      auto r = meeting::run_meeting_stream(req, settings);
      ended->store(true);
      return r;
    };
  });
  test::null_sink sink("meeting", "format=s16le rate=48000 channels=2");
  test::sine_tone tone(sink.name);
  auto id = rec_->start_meeting_capture(sink.index(), "e", "t");
  ASSERT_TRUE(id) << id.error().message;
  (void)test::wait_until([&] { return peer.connections() != 0; }, 10s, 10ms);
  ASSERT_EQ(peer.connections(), 1);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rec_->stop_capture_threads(5s), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(ended->load()) << "the live transcript's thread outlived the exit's stop";
}

}  // namespace
