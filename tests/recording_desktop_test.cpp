// Dictation recording against a real PulseAudio server whose default source
// is a fake microphone (scripts/desktop-env.sh): speech from espeak-ng is
// played into it with paplay, and the recording must come back as the
// dictation WAV file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp.hpp"
#include "audio/recording.hpp"
#include "audio/wav.hpp"
#include "bridge/commands.hpp"
#include "bridge/events.hpp"
#include "common/log_file.hpp"
#include "config/config.hpp"
#include "platform/keep_awake.hpp"
#include "platform/microphone.hpp"
#include "platform/thread_name.hpp"
#include "support/command_call.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "transcription/transcription.hpp"
#include "transcription/unsaved.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qbk;

namespace {

struct event_log {
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  void add(const std::string& n, const nlohmann::json& p) {
    std::lock_guard lock(m);
    events.emplace_back(n, p);
  }
  std::optional<nlohmann::json> find(const std::string& name) {
    std::lock_guard lock(m);
    for (auto& [n, p] : events)
      if (n == name) return p;
    return std::nullopt;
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

class RecordingDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rec_ = new audio::dictation_recorder;
    dir_ = fs::temp_directory_path() / ("qbk-rec-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    speech_ = dir_ / "speech.wav";
    if (fake_sink()) {
      run("espeak-ng -s 150 -w " + sh_quote(speech_.string()) + " 'Please add milk and bread to my shopping list.'");
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(dir_);
    delete rec_;
    rec_ = nullptr;
  }

  void SetUp() override {
    if (!fake_sink()) GTEST_SKIP() << "needs the desktop environment (scripts/desktop-env.sh)";
    ASSERT_TRUE(fs::exists(speech_)) << "espeak-ng did not write the speech clip";
    bridge::set_event_sink([this](const std::string& n, const nlohmann::json& p, const std::optional<std::string>&) {
      events.add(n, p);
    });
    (void)rec_->abort_recording();
  }
  void TearDown() override {
    (void)rec_->abort_recording();
    bridge::set_event_sink({});
    rec_->set_auto_stop_after_for_testing(120s);
  }

  // Plays the speech clip into the fake microphone; returns when it has played.
  static void play_speech() {
    ASSERT_EQ(run(std::string("paplay --latency-msec=20 --device=") + fake_sink() + " " + sh_quote(speech_.string())), 0);
  }

  event_log events;
  // The suite's recorder: the commands registered by a test keep it.
  static inline audio::dictation_recorder* rec_ = nullptr;
  static inline fs::path dir_;
  static inline fs::path speech_;
};

TEST_F(RecordingDesktop, ListsTheFakeMicrophoneButNoMonitors) {
  auto devices = platform::list_input_devices();
  ASSERT_TRUE(devices) << devices.error().describe();
  bool found = false;
  for (const auto& d : *devices) {
    EXPECT_EQ(d.id.find(".monitor"), std::string::npos) << d.id;
    found = found || d.id == fake_source();
  }
  EXPECT_TRUE(found);
  auto def = platform::default_input_device();
  ASSERT_TRUE(def && *def);
  EXPECT_EQ((*def)->id, fake_source());
  auto listed = audio::list_audio_devices();
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->empty());
  EXPECT_TRUE(audio::check_mic_permission()) << audio::check_mic_permission().error().message;
}

TEST_F(RecordingDesktop, PlayedSpeechBecomesA16kMonoWavOfTheRecordedLength) {
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  EXPECT_TRUE(rec_->recording().load());
  EXPECT_GE(platform::awake_hold_count(), 1);

  std::atomic<float> loudest{0.0f};
  std::atomic<bool> playing{true};
  std::thread meter([&] {
    while (playing.load()) {
      if (auto v = rec_->overlay_volume_now()) loudest.store(std::max(loudest.load(), *v));
      std::this_thread::sleep_for(33ms);  // read once a frame, as the overlay's meter does
    }
  });
  play_speech();
  playing.store(false);
  meter.join();

  auto wav = rec_->stop_recording_internal();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(wav) << wav.error().message;
  EXPECT_FALSE(rec_->recording().load());
  EXPECT_EQ(platform::awake_hold_count(), 0);
  EXPECT_GT(loudest.load(), 0.05f) << "the meter never moved";

  auto parsed = audio::parse_wav_16(*wav);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->spec, (audio::wav_spec{1, 16000, 16, audio::sample_format::integer}));
  // Most of what was played is in it, plus the 0.25 s of trailing silence,
  // and never more than the time from start to stop. (The fake microphone is
  // a null sink's monitor, which stalls while players connect and drain; the
  // exact timing is checked with a sine source below.)
  auto clip = audio::wav_file_reader::open(speech_);
  ASSERT_TRUE(clip);
  const double clip_seconds = static_cast<double>(clip->sample_count()) / clip->spec().sample_rate;
  const double seconds = static_cast<double>(parsed->samples.size()) / 16000.0;
  EXPECT_GT(seconds, clip_seconds * 0.3 + 0.25);
  EXPECT_LT(seconds, elapsed + 0.25 + 0.05);
  // The tail is silent, the speech is not.
  const auto& s = parsed->samples;
  ASSERT_GT(s.size(), 4000u);
  for (std::size_t i = s.size() - 4000; i < s.size(); ++i) ASSERT_EQ(s[i], 0);
  int peak = 0;
  double sum = 0;
  for (std::size_t i = 0; i + 4000 < s.size(); ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    sum += static_cast<double>(s[i]) * s[i];
  }
  EXPECT_GT(peak, 3000);
  EXPECT_GT(std::sqrt(sum / static_cast<double>(s.size() - 4000)), 100.0);
}

TEST_F(RecordingDesktop, TheWavHoldsExactlyTheRecordedTimeAt16k) {
  // A sine source runs on the server's clock without any player in between,
  // so its samples arrive steadily (a null sink's monitor delivers in bursts
  // while a player connects).
  const std::string name = "qbk_sine_" + std::to_string(::getpid());
  ASSERT_EQ(run("pactl load-module module-sine-source source_name=" + name + " rate=48000 frequency=440"), 0);
  auto devices = platform::list_input_devices();
  ASSERT_TRUE(devices);
  std::optional<std::uint32_t> index;
  for (std::uint32_t i = 0; i < devices->size(); ++i)
    if ((*devices)[i].id == name) index = i;
  ASSERT_TRUE(index);
  const auto t0 = std::chrono::steady_clock::now();
  auto started = rec_->start_recording(index);
  std::this_thread::sleep_for(1500ms);  // a recording of that length
  auto wav = rec_->stop_recording_internal();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run("pactl unload-module $(pactl list short modules | awk '/source_name=" + name + "/ {print $1}')");
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(wav) << wav.error().message;
  auto parsed = audio::parse_wav_16(*wav);
  ASSERT_TRUE(parsed);
  // Start to stop (the stop's 160 ms tail included) plus 0.25 s of silence;
  // virtual sources deliver their first blocks early or late, hence the slack.
  const auto& x = parsed->samples;
  EXPECT_NEAR(static_cast<double>(x.size()) / 16000.0, elapsed + 0.25, 0.4);
  // The 440 Hz tone is still 440 Hz at 16 kHz: the rate conversion is right.
  ASSERT_GT(x.size(), 4000u + 8000u);
  int crossings = 0;
  const std::size_t from = 400, to = x.size() - 4000;  // past the filter's settling, before the tail
  for (std::size_t i = from + 1; i < to; ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
  const double hz = crossings / 2.0 / (static_cast<double>(to - from) / 16000.0);
  EXPECT_NEAR(hz, 440.0, 5.0);
}

// A sine source on the server's clock, loaded for one test: its samples
// arrive steadily, so the recording's length is known from the wall clock.
struct sine_source {
  std::string name;
  explicit sine_source(const std::string& tag, int rate) : name("qbk_sine_" + tag + std::to_string(::getpid())) {
    loaded = run("pactl load-module module-sine-source source_name=" + name + " rate=" + std::to_string(rate) +
                 " frequency=440") == 0;
  }
  ~sine_source() { unload(); }
  void unload() {
    if (loaded) run("pactl unload-module $(pactl list short modules | awk '/source_name=" + name + " / {print $1}')");
    loaded = false;
  }
  std::optional<std::uint32_t> index() const {
    auto devices = platform::list_input_devices();
    if (!devices) return std::nullopt;
    for (std::uint32_t i = 0; i < devices->size(); ++i)
      if ((*devices)[i].id == name) return i;
    return std::nullopt;
  }
  bool loaded = false;
};

// A dictation near the automatic stop's limit. The capture must keep up for
// the whole time and the stop must still get the stream's lock: the stop
// ends with its 160 ms tail and the signal chain, the limit below only tells
// that from a stop that hangs. Every recorded second is in the file. The
// source runs at 192 kHz (studio interfaces record at it): a callback whose
// work grows with the recording falls behind within the 100 s on any machine,
// where at 48 kHz only a busy one shows it.
TEST_F(RecordingDesktop, AHundredSecondDictationStopsAndKeepsEverySecond) {
  sine_source sine("long", 192000);
  ASSERT_TRUE(sine.loaded);
  const auto index = sine.index();
  ASSERT_TRUE(index);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(rec_->start_recording(index));
  std::this_thread::sleep_for(100s);  // a recording of that length
  const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  auto stop = std::async(std::launch::async, [] { return rec_->stop_recording_internal(); });
  const bool stopped = stop.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop did not return within 5 s";
  if (!stopped) sine.unload();  // the stream fails, which frees the stop
  auto wav = stop.get();
  ASSERT_TRUE(wav) << wav.error().message;
  auto parsed = audio::parse_wav_16(*wav);
  ASSERT_TRUE(parsed);
  // Start to stop, the stop's 160 ms tail and 0.25 s of silence; nothing
  // lost. The sine source renders up to 2 s ahead while a new stream lowers
  // its latency, so the file may hold that much more than the wall clock.
  const double seconds = static_cast<double>(parsed->samples.size()) / 16000.0;
  const double expected = recorded + 0.16 + 0.25;
  EXPECT_GE(seconds, expected - 0.3);
  EXPECT_LE(seconds, expected + 2.3);
}

// The fake microphone is silent: held long enough, that silence is the
// microphone's ("no-signal"); a tap, stopped as soon as it started (the stop's
// 160 ms tail only), is too short to have held any sound.
TEST_F(RecordingDesktop, ASilentRecordingIsNoSignalWhenHeldAndTooShortWhenTapped) {
  struct row {
    const char* name;
    std::chrono::milliseconds held;
    const char* answer;
  };
  for (const auto& r : {row{"held", 400ms, "no-signal"}, row{"tapped", 0ms, "too short"}}) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(rec_->start_recording(std::nullopt));
    std::this_thread::sleep_for(r.held);  // a recording of that length
    auto wav = rec_->stop_recording_internal();
    ASSERT_FALSE(wav);
    EXPECT_EQ(wav.error().message, r.answer);
    EXPECT_FALSE(rec_->recording().load());
    EXPECT_EQ(platform::awake_hold_count(), 0);
  }
}

TEST_F(RecordingDesktop, StopWithoutARecordingIsTooShortAndAStopDuringAStartWaitsForIt) {
  test::scoped_data_home home;
  common::reset_log_file_for_testing();
  auto none = rec_->stop_recording_internal();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "too short");

  // A stop that arrives while the start is still opening the device ends
  // that recording instead of giving up on finding one.
  std::thread start([] { ASSERT_TRUE(rec_->start_recording(std::nullopt)); });
  while (!rec_->recording().load()) std::this_thread::yield();
  auto during = rec_->stop_recording_internal();
  start.join();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().message, "too short");  // silent and only the tail long
  EXPECT_FALSE(rec_->recording().load());
  const std::string log = test::read_file(home.program_dir() / "debug.log");
  common::reset_log_file_for_testing();
  const auto not_found = log.find("no active recording found");
  ASSERT_NE(not_found, std::string::npos) << log;
  // The second stop found the recording and stopped it.
  EXPECT_EQ(log.find("no active recording found", not_found + 1), std::string::npos) << log;
  EXPECT_NE(log.find("[audio] Recording too short to hold any sound", not_found), std::string::npos) << log;
}

TEST_F(RecordingDesktop, AnIndexPastTheDevicesFailsAndLeavesNothingRunning) {
  auto devices = platform::list_input_devices();
  ASSERT_TRUE(devices);
  const auto n = static_cast<std::uint32_t>(devices->size());
  auto r = rec_->start_recording(n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No input device at index " + std::to_string(n));
  EXPECT_FALSE(rec_->recording().load());
  EXPECT_EQ(rec_->stop_recording_internal().error().message, "too short");

  // The fake microphone's own index opens it.
  std::uint32_t mine = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if ((*devices)[i].id == fake_source()) mine = i;
  ASSERT_TRUE(rec_->start_recording(mine));
  EXPECT_TRUE(rec_->abort_recording());
  EXPECT_FALSE(rec_->recording().load());
}

TEST_F(RecordingDesktop, TheAutomaticStopAsksThePagesToStopOncePerRecording) {
  rec_->set_auto_stop_after_for_testing(300ms);
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  (void)test::wait_until([&] { return events.find("recording-stopped").has_value(); }, 3s, 20ms);
  ASSERT_TRUE(events.find("recording-stopped"));
  EXPECT_TRUE(events.find("recording-stopped")->is_null());

  // A recording stopped early is not stopped again by its old deadline.
  events.events.clear();
  ASSERT_TRUE(rec_->abort_recording());
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  ASSERT_TRUE(rec_->abort_recording());
  std::this_thread::sleep_for(600ms);  // no stop within 600 ms (twice the old deadline) is what is tested
  EXPECT_FALSE(events.find("recording-stopped"));
}

TEST_F(RecordingDesktop, ADictationEndingDuringAMeetingKeepsTheMachineAwake) {
  platform::awake_hold meeting("Meeting capture");
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  EXPECT_EQ(platform::awake_hold_count(), 2);
  ASSERT_TRUE(rec_->abort_recording());
  EXPECT_EQ(platform::awake_hold_count(), 1);
  meeting.release();
  EXPECT_EQ(platform::awake_hold_count(), 0);
}

// The dictation's stream runs on a sound-server thread of its own, named
// for it, which ends with the recording; naming it leaves the thread that
// started the recording (a command worker) as it was named.
TEST_F(RecordingDesktop, TheMicrophoneThreadIsItsOwnAndTheStartingThreadKeepsItsName) {
  std::string starter_name;
  std::thread([&] {
    platform::name_this_thread("qbk-test-start");
    ASSERT_TRUE(rec_->start_recording(std::nullopt));
    starter_name = test::this_thread_name();
  }).join();
  EXPECT_EQ(starter_name, "qbk-test-start");
  EXPECT_EQ(test::threads_named("qbk-microphone"), 1);
  ASSERT_TRUE(rec_->abort_recording());
  EXPECT_EQ(test::threads_named("qbk-microphone"), 0);
}

TEST_F(RecordingDesktop, StopAndTranscribeUploadsTheRecording) {
  test::fake_backend backend;
  backend.script("POST", "/api/transcribe", {{200, R"({"text":"Please add milk.","language":"en"})"}});
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  play_speech();
  transcription::upload_settings settings;
  settings.base_url = backend.base_url();
  transcription::stop_and_transcribe_args args;
  args.email = "user@example.com";
  args.token = "secret-token";
  auto r = transcription::stop_and_transcribe(*rec_, args, settings);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "Please add milk.");
  EXPECT_FALSE(r->audio_path);
  auto reqs = backend.requests_to("/api/transcribe");
  ASSERT_EQ(reqs.size(), 1u);
  auto parsed = audio::parse_wav_16(std::vector<std::uint8_t>(reqs[0].body.begin(), reqs[0].body.end()));
  ASSERT_TRUE(parsed);
  EXPECT_GT(parsed->samples.size(), 16000u);
  EXPECT_EQ(reqs[0].header("X-Style"), "spoken");
  EXPECT_FALSE(reqs[0].header("X-Custom-Vocab"));

  // Nothing recording now: the code passes through unchanged.
  auto again = transcription::stop_and_transcribe(*rec_, args, settings);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "too short");
}

using qbk::test::call;

TEST_F(RecordingDesktop, ThePagesDictateThroughTheCommands) {
  // The dictation's audio and transcription commands, declared with this
  // test's recorder.
  auto declared = audio::audio_commands(*rec_);
  for (auto& d : transcription::transcription_commands(*rec_)) declared.push_back(std::move(d));
  bridge::command_dispatcher commands(std::move(declared));
  auto call = [&commands](std::string_view window, std::string_view name, const nlohmann::json& args) {
    return test::call(commands, window, name, args);
  };
  test::fake_backend backend;
  backend.script("POST", "/api/transcribe", {{200, R"({"text":"Please add milk.","language":null})"}});
  ::setenv("QUILLBROOK_BACKEND_URL", backend.base_url().c_str(), 1);

  auto refused = call("overlay", "start_recording", nlohmann::json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "This action is not available from this window.");

  auto started = call("main", "start_recording", {{"deviceIndex", nullptr}});
  ASSERT_TRUE(started.ok) << started.error;
  play_speech();
  auto done = call("main", "stop_and_transcribe",
                   {{"email", "user@example.com"}, {"token", "secret-token"}, {"customVocabulary", {"Quillbrook"}}});
  ::unsetenv("QUILLBROOK_BACKEND_URL");
  ASSERT_TRUE(done.ok) << done.error;
  // The recording waits, named, until the page saves its words or lets it go.
  ASSERT_TRUE(done.value.contains("recording")) << done.value.dump();
  EXPECT_EQ(done.value, (nlohmann::json{{"text", "Please add milk."}, {"language", nullptr},
                                        {"recording", done.value["recording"]}}));
  EXPECT_TRUE(call("main", "discard_dictation_recording", {{"recording", done.value["recording"]}}).ok);
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].header("X-Custom-Vocab"), "Quillbrook");

  auto again = call("main", "stop_and_transcribe", {{"email", "e"}, {"token", "t"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "too short");
  auto devices = call("main", "list_audio_devices", nlohmann::json::object());
  ASSERT_TRUE(devices.ok);
  ASSERT_TRUE(devices.value.is_array());
  EXPECT_TRUE(devices.value[0].contains("name") && devices.value[0].contains("index"));
}

// Dictations overlap when the key is pressed again while the previous one is
// still being transcribed or given up: each page run tags its recording, and
// an abort names its own. Each row drives the commands as the page does; at
// its end the recording of `running` (a tag, "" for an untagged one) or none
// must be left.
TEST_F(RecordingDesktop, AnAbortDropsOnlyItsOwnDictationsRecording) {
  // The audio commands, declared with this test's recorder.
  bridge::command_dispatcher commands(audio::audio_commands(*rec_));
  auto call = [&commands](std::string_view window, std::string_view name, const nlohmann::json& args) {
    return test::call(commands, window, name, args);
  };
  struct step {
    const char* command;  // start_recording, stop_recording or abort_recording
    const char* run;      // nullptr: without a tag
  };
  struct row {
    const char* name;
    std::vector<step> steps;
    std::optional<std::string> running;
  };
  const row rows[] = {
      {"run 1's upload fails while run 2 records",
       {{"start_recording", "r1"}, {"stop_recording", nullptr}, {"start_recording", "r2"}, {"abort_recording", "r1"}},
       "r2"},
      {"run 1 gives up before its stop, after run 2 replaced its recording",
       {{"start_recording", "r1"}, {"start_recording", "r2"}, {"abort_recording", "r1"}},
       "r2"},
      {"a run aborts its own recording", {{"start_recording", "r1"}, {"abort_recording", "r1"}}, std::nullopt},
      {"run 2 aborts its own recording after run 1's failure kept it",
       {{"start_recording", "r1"}, {"start_recording", "r2"}, {"abort_recording", "r1"}, {"abort_recording", "r2"}},
       std::nullopt},
      {"an abort without a tag drops whatever records", {{"start_recording", "r1"}, {"abort_recording", nullptr}},
       std::nullopt},
      {"a tagged abort keeps an untagged recording", {{"start_recording", nullptr}, {"abort_recording", "r1"}}, ""},
      {"an abort with nothing recording", {{"abort_recording", "r1"}}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& s : r.steps) {
      nlohmann::json args = nlohmann::json::object();
      if (s.run) args["run"] = s.run;
      auto reply = call("main", s.command, args);
      // The fake microphone is silent and each recording a tap: a stop takes
      // the recording and answers "too short" (the checks below show it taken).
      if (std::string_view(s.command) == "stop_recording") {
        EXPECT_EQ(reply.error, "too short");
      } else {
        EXPECT_TRUE(reply.ok) << s.command << ": " << reply.error;
      }
    }
    EXPECT_EQ(rec_->recording().load(), r.running.has_value());
    EXPECT_EQ(platform::awake_hold_count(), r.running ? 1 : 0);
    if (r.running) {
      // The recording left is the expected run's: an abort naming it ends it.
      if (r.running->empty()) {
        EXPECT_TRUE(call("main", "abort_recording", nlohmann::json::object()).ok);
      } else {
        EXPECT_TRUE(call("main", "abort_recording", {{"run", *r.running}}).ok);
      }
      EXPECT_FALSE(rec_->recording().load());
      EXPECT_EQ(platform::awake_hold_count(), 0);
    }
    (void)rec_->abort_recording();
  }
  // The tag is text when given.
  auto bad = call("main", "abort_recording", {{"run", 7}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(RecordingDesktop, KeptAudioGoesToTheAudioFolderAndAFailedSaveDoesNotFailTheDictation) {
  test::fake_backend backend;
  backend.script("POST", "/api/transcribe", {{200, R"({"text":"kept"})"}});
  transcription::upload_settings settings;
  settings.base_url = backend.base_url();
  transcription::stop_and_transcribe_args args;
  args.email = "e";
  args.token = "t";
  args.keep_audio = true;
  const char* old_home = std::getenv("XDG_DATA_HOME");
  const std::string saved_home = old_home ? old_home : "";
  struct restore {
    std::string v;
    bool had;
    ~restore() { had ? (void)::setenv("XDG_DATA_HOME", v.c_str(), 1) : (void)::unsetenv("XDG_DATA_HOME"); }
  } restore_home{saved_home, old_home != nullptr};

  const auto data = dir_ / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  play_speech();
  auto r = transcription::stop_and_transcribe(*rec_, args, settings);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->audio_path);
  ASSERT_TRUE(r->recording);
  const fs::path kept = *r->audio_path;
  EXPECT_EQ(kept.parent_path(), data / "Quillbrook" / "audio");
  EXPECT_EQ(kept.extension(), ".wav");
  EXPECT_EQ(kept.filename().string().find(':'), std::string::npos);
  ASSERT_EQ(backend.requests().size(), 1u);
  // There once the words are saved (the history's append settles it).
  const fs::path unsaved = data / "Quillbrook" / "audio" / "unsaved" / kept.filename();
  EXPECT_EQ(fs::file_size(unsaved), backend.requests()[0].body.size());
  transcription::settle_unsaved_recording(*r->recording, r->audio_path);
  EXPECT_FALSE(fs::exists(unsaved));
  EXPECT_EQ(fs::file_size(kept), backend.requests()[0].body.size());

  // A file where the program folder should be: the save fails, the text comes back.
  const auto blocked = dir_ / "blocked";
  { std::FILE* f = std::fopen(blocked.c_str(), "w"); std::fclose(f); }
  ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  play_speech();
  auto r2 = transcription::stop_and_transcribe(*rec_, args, settings);
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_EQ(r2->text, "kept");
  EXPECT_FALSE(r2->audio_path);
}

// Words spoken while the backend cannot be used are kept: the recording goes
// to the audio folder (keeping is off) and the history gets the dictation with
// its failure; once the backend answers, the history's entry is transcribed
// again from that recording, which then goes as keeping is off.
TEST_F(RecordingDesktop, AFailedUploadKeepsTheRecordingForALaterTranscription) {
  test::scoped_data_home home;
  test::fake_backend backend;
  backend.script("POST", "/api/transcribe", {{503, R"({"error":"Service unavailable"})"}});
  transcription::upload_settings settings;
  settings.base_url = backend.base_url();
  transcription::stop_and_transcribe_args args;
  args.email = "user@example.com";
  args.token = "secret-token";
  args.options.style = "professional";
  args.options.translate = true;
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  play_speech();
  auto failed = transcription::stop_and_transcribe(*rec_, args, settings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Service unavailable");

  auto history = config::read_config().history;
  ASSERT_EQ(history.size(), 1u);
  const config::HistoryEntry entry = history[0];
  EXPECT_EQ(entry.text, "");
  EXPECT_EQ(entry.transcription_error, std::optional<std::string>("Service unavailable"));
  EXPECT_EQ(entry.style, std::optional<std::string>("professional"));
  EXPECT_EQ(entry.translated, std::optional<bool>(true));
  ASSERT_TRUE(entry.audio_path);
  const fs::path kept = *entry.audio_path;
  EXPECT_EQ(kept.parent_path(), home.program_dir() / "audio");
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(test::read_file(kept), backend.requests()[0].body);

  backend.script("POST", "/api/transcribe", {{200, R"({"text":" Please add milk. ","language":"en"})"}});
  auto again = transcription::retranscribe_dictation({entry.time, "user@example.com", "secret-token"}, settings);
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(backend.requests()[1].body, backend.requests()[0].body);
  EXPECT_EQ(backend.requests()[1].header("X-Style"), "professional");
  EXPECT_EQ(backend.requests()[1].header("X-Translate"), "true");
  history = config::read_config().history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], *again);
  EXPECT_EQ(history[0].text, "Please add milk.");
  EXPECT_EQ(history[0].language, std::optional<std::string>("en"));
  EXPECT_FALSE(history[0].transcription_error);
  EXPECT_FALSE(history[0].audio_path);
  EXPECT_FALSE(fs::exists(kept));
}

// Last: it takes the fake microphone away and puts it back.
TEST_F(RecordingDesktop, UnloadingTheMicrophoneMidRecordingEmitsCaptureError) {
  ASSERT_TRUE(rec_->start_recording(std::nullopt));
  std::this_thread::sleep_for(200ms);  // the microphone goes mid-recording, not as it starts
  const std::string src = fake_source();
  ASSERT_EQ(run("pactl unload-module $(pactl list short modules | awk '/module-remap-source/ && /source_name=" + src +
                "/ {print $1}')"),
            0);
  (void)test::wait_until([&] { return events.find("capture-error").has_value(); }, 3s, 20ms);
  auto payload = events.find("capture-error");
  // Put the microphone back before asserting, so later runs find it.
  run(std::string("pactl load-module module-remap-source master=") + fake_sink() + ".monitor source_name=" + src);
  run("pactl set-default-source " + src);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["capture_id"], "dictation");
  EXPECT_EQ((*payload)["code"], "microphone_failed");
  EXPECT_EQ((*payload)["message"].get<std::string>().rfind(
                "Microphone capture stopped. Reconnect the device or review its permission, then retry: ", 0),
            0u);
  // The recording stays until the page aborts it.
  EXPECT_TRUE(rec_->recording().load());
  EXPECT_TRUE(rec_->abort_recording());
}

}  // namespace
