// The interview lifecycle on top of a real meeting capture (PulseAudio of
// scripts/desktop-env.sh): a start binds the capture and the session
// microphone, a stop returns the candidate's track, a voice-activity thread
// that cannot be created undoes the start, and a failing capture ends the
// interview.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "activity/update_guard.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "common/log_file.hpp"
#include "interview/assistant.hpp"
#include "interview/commands.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "meeting/capture.hpp"
#include "meeting/files.hpp"
#include "meeting/mic_track.hpp"
#include "meeting/unfinished.hpp"
#include "support/command_call.hpp"
#include "support/null_sink.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qbk;
using nlohmann::json;
using qbk::test::call;

namespace {

constexpr const char* sid = "6a1f6c2e-93b4-4c55-9d0e-2f7a8b9c0d1e";

const char* fake_sink() { return std::getenv("QBK_FAKE_MIC_SINK"); }

// A null sink of the test's own with a steady tone playing into it.
struct playing_sink {
  test::null_sink sink{"interview", "format=s16le rate=48000 channels=2"};
  test::sine_tone tone{sink.name};
  void unload() {
    tone.stop();
    sink.unload();
  }
};

class InterviewDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QUILLBROOK_SECRET_BACKEND", "file", 1);
  }
  void SetUp() override {
    // Each test its own meeting recorder, which the commands drive.
    rec_ = new meeting::recorder;
    meeting::connect_meeting_capture(*rec_);
    meeting_commands_.emplace(meeting::meeting_capture_commands(*rec_));
    if (!fake_sink()) GTEST_SKIP() << "needs the desktop environment (scripts/desktop-env.sh)";
    home_.emplace();
    // The log goes to this test's folder, whichever test opened it before.
    common::reset_log_file_for_testing();
    bridge::set_event_sink([this](const std::string& n, const json&, const std::optional<std::string>&) {
      std::lock_guard lock(m_);
      events_.push_back(n);
    });
    // Spawned work runs on plain threads; `refuse` makes thread creation fail.
    interview::runtime_seam s;
    s.spawn = [this](std::function<void()> work) {
      if (refuse_.load()) return false;
      return interview::spawn_detached(std::move(work));
    };
    copilot_.emplace(*rec_, s);
    interview::connect_interview(*copilot_, *rec_);
    commands_.emplace(interview::interview_commands(*copilot_));
  }
  void TearDown() override {
    if (copilot_) (void)copilot_->stop_interview_checked(std::nullopt);
    commands_.reset();
    copilot_.reset();
    meeting_commands_->shut_down();
    meeting_commands_.reset();
    delete rec_;  // stops a capture still running
    rec_ = nullptr;
    bridge::set_event_sink({});
    common::reset_log_file_for_testing();
    home_.reset();
  }
  // A capture started for the interview `for_interview` (none: a plain meeting).
  std::string start_capture(const playing_sink& sink, std::optional<std::string> for_interview = sid) {
    auto index = sink.sink.index();
    EXPECT_TRUE(index);
    auto id = rec_->start_meeting_capture(index, "ana@example.org", "t", for_interview);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id ? *id : std::string();
  }
  // Whether the running capture has taken in its first samples (a freshly
  // loaded null sink may hold its first block back for up to two seconds).
  static bool capture_has_sound() {
    auto live = rec_->live_samples_handle();
    return live && test::wait_until([&] { return live->end() > 0; }, 5s);
  }
  std::size_t seen(const std::string& name) {
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e == name;
    return n;
  }

  std::atomic<bool> refuse_{false};
  std::mutex m_;
  std::vector<std::string> events_;
  std::optional<test::scoped_data_home> home_;
  std::optional<interview::assistant> copilot_;
  std::optional<bridge::command_dispatcher> commands_;  // the interview's commands, with copilot_
  std::optional<bridge::command_dispatcher> meeting_commands_;  // the capture's commands, with rec_
  static inline meeting::recorder* rec_ = nullptr;
};

TEST_F(InterviewDesktop, StartAndStopAroundARunningCapture) {
  playing_sink sink;
  ASSERT_TRUE(sink.sink.loaded);
  const std::string capture = start_capture(sink);
  ASSERT_FALSE(capture.empty());
  auto started = call(*commands_, "main", "start_interview_assist", {{"jobDescription", "jd"}, {"email", "ana@example.org"}, {"sessionId", sid}});
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(copilot_->interview_active());
  EXPECT_TRUE(activity::activity_busy(activity::activity_source::interview_active));
  EXPECT_EQ(copilot_->current_interview_session_id(), sid);
  EXPECT_EQ(seen("interview-session-started"), 1u);
  // The hybrid engine of the defaults is not installed here: the start goes on with uploads.
  EXPECT_NE(test::read_file(home_->program_dir() / "debug.log")
                .find("[interview] hybrid start failed, falling back to current: "),
            std::string::npos);
  auto again = call(*commands_, "main", "start_interview_assist", {{"jobDescription", ""}, {"email", "e"}, {"sessionId", sid}});
  EXPECT_EQ(again.error, "An interview is already active");

  ASSERT_TRUE(capture_has_sound());
  auto stopped = call(*commands_, "main", "stop_interview_assist", {{"captureId", capture}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.value["session_id"], sid);
  ASSERT_TRUE(stopped.value["candidate_wav_path"].is_string());
  EXPECT_EQ(fs::path(stopped.value["candidate_wav_path"].get<std::string>()).filename().string().rfind("candidate-", 0), 0u);
  EXPECT_TRUE(stopped.value["candidate_duration_secs"].is_number());
  EXPECT_FALSE(copilot_->interview_active());
  EXPECT_FALSE(rec_->mic().active().load());
  EXPECT_EQ(call(*commands_, "main", "stop_interview_assist", {{"captureId", capture}}).error, "This interview has already ended");
}

TEST_F(InterviewDesktop, AnInterviewIsRefusedOnARecordingNotStartedForIt) {
  struct row {
    const char* name;
    std::optional<std::string> started_for;
  };
  for (const row& r : {row{"a plain meeting", std::nullopt},
                       row{"another interview's capture", std::string("0c9e5f3a-8d7b-4e6f-a1b2-c3d4e5f60718")}}) {
    SCOPED_TRACE(r.name);
    playing_sink sink;
    ASSERT_TRUE(sink.sink.loaded);
    const std::string capture = start_capture(sink, r.started_for);
    ASSERT_FALSE(capture.empty());
    auto refused = call(*commands_, "main", "start_interview_assist",
                        {{"jobDescription", "jd"}, {"email", "ana@example.org"}, {"sessionId", sid}});
    EXPECT_EQ(refused.error, interview::foreign_capture_text);
    // Refused before anything changed: the copilot windows were not reset.
    EXPECT_EQ(seen("interview-session-started"), 0u);
    EXPECT_FALSE(copilot_->interview_active());
    EXPECT_TRUE(rec_->mic().active().load());
    // The meeting keeps its microphone track.
    auto stopped = call(*meeting_commands_, "main", "stop_meeting_capture", {{"captureId", capture}});
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_TRUE(stopped.value["candidate_wav_path"].is_string()) << stopped.value;
  }
}

TEST_F(InterviewDesktop, AListenerThatCannotStartUndoesTheStart) {
  playing_sink sink;
  ASSERT_TRUE(sink.sink.loaded);
  ASSERT_FALSE(start_capture(sink).empty());
  refuse_ = true;
  auto failed = copilot_->start_interview_session("", "ana@example.org", sid);
  refuse_ = false;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Interview startup worker failed: could not start the voice-activity thread");
  EXPECT_FALSE(copilot_->interview_active()) << "a set flag would block every later start";
  EXPECT_EQ(copilot_->current_interview_session_id(), "");
}

TEST_F(InterviewDesktop, AFailingCaptureEndsTheInterview) {
  playing_sink sink;
  ASSERT_TRUE(sink.sink.loaded);
  const std::string capture = start_capture(sink);
  ASSERT_FALSE(capture.empty());
  ASSERT_TRUE(copilot_->start_interview_session("", "ana@example.org", sid));
  ASSERT_TRUE(capture_has_sound());
  sink.unload();
  EXPECT_TRUE(test::wait_until([&] { return copilot_->current_interview_session_id() != sid; }, 8s, 20ms));
  copilot_->wait_for_capture_failure_stops();
  EXPECT_EQ(copilot_->current_interview_session_id(), "");
  EXPECT_FALSE(copilot_->interview_active());
  EXPECT_EQ(call(*commands_, "main", "stop_interview_assist", {{"captureId", capture}}).error, "This interview has already ended");
  // No review follows a failed capture: its files are gone once the
  // capture's own stop (on a thread of the recorder's) has run.
  EXPECT_TRUE(test::wait_until([&] { return !rec_->current_meeting_id(); }, 8s, 20ms));
  rec_->wait_for_stop_threads_for_testing();
  for (const auto& e : fs::directory_iterator(home_->program_dir() / "meetings"))
    EXPECT_EQ(e.path().filename().string().find(capture), std::string::npos) << e.path();
}

// The app ends (or the page never asks for the review) after an interview
// and after a meeting: at the next start the meeting is kept as one not
// transcribed, the interview's capture is removed and never listed.
TEST_F(InterviewDesktop, AnInterviewsCaptureNeverComesBackAsAMeeting) {
  playing_sink sink;
  ASSERT_TRUE(sink.sink.loaded);
  const fs::path dir = home_->program_dir() / "meetings";
  auto record = [&](std::optional<std::string> for_interview) {
    const std::string capture = start_capture(sink, for_interview);
    EXPECT_FALSE(capture.empty());
    EXPECT_TRUE(capture_has_sound());
    auto stopped = call(*meeting_commands_, "main", "stop_meeting_capture", {{"captureId", capture}});
    EXPECT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["candidate_wav_path"], (dir / ("candidate-" + capture + ".wav")).string());
    return capture;
  };
  const std::string interview = record(sid), meeting = record(std::nullopt);
  EXPECT_TRUE(fs::exists(dir / (interview + ".interview")));
  EXPECT_FALSE(fs::exists(dir / (meeting + ".interview")));

  meeting::recorder next_start;
  meeting::recover_unfinished_meetings(next_start.files());
  auto list = meeting::get_meetings(next_start.files());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).meeting_id, meeting);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(interview), std::string::npos) << e.path();
  auto kept = meeting::get_meeting(next_start.files(), meeting);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->candidate_wav_path, (dir / ("candidate-" + meeting + ".wav")).string());
}

// The live engine's set-up is I/O (a websocket's connect): while a start
// waits on it, the copilot's readers answer at once and the program's exit
// stops the copilot within its grace; the start then finds no thread to
// start, undoes itself and closes the session it was given.
TEST_F(InterviewDesktop, AStartWaitingOnTheLiveEngineBlocksNeitherReadersNorTheExit) {
  playing_sink sink;
  ASSERT_TRUE(sink.sink.loaded);
  ASSERT_FALSE(start_capture(sink).empty());
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> closes{0};
  copilot_->set_live_stt_starter([&](const std::string&, const std::string&, const std::string&) {
    entered.set_value();
    released.wait();
    auto s = std::make_unique<interview::live_stt_session>();
    s->recv_transcript = [](std::chrono::milliseconds) { return std::optional<std::string>(); };
    s->close = [&closes] { ++closes; };
    return result<std::unique_ptr<interview::live_stt_session>>(std::move(s));
  });
  auto start = std::async(std::launch::async, [&] { return copilot_->start_interview_session("", "ana@example.org", sid); });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  auto reader = std::async(std::launch::async, [&] {
    (void)copilot_->take_live_transcript();
    return copilot_->current_interview_session_id();
  });
  EXPECT_EQ(reader.wait_for(5s), std::future_status::ready) << "a reader waited on the engine's set-up";
  auto exit = std::async(std::launch::async, [&] { return copilot_->stop(300ms); });
  EXPECT_EQ(exit.wait_for(5s), std::future_status::ready) << "the exit waited on the engine's set-up";

  release.set_value();
  auto started = start.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Interview startup worker failed: could not start the voice-activity thread");
  EXPECT_EQ(closes.load(), 1);
  EXPECT_FALSE(copilot_->interview_active());
  EXPECT_EQ(reader.get(), "");
  (void)exit.get();
}

}  // namespace
