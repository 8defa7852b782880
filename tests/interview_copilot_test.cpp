// The interview copilot against the real local stand-in of the backend
// (tools/standin/dev.mjs): streamed answers and their events, follow-ups,
// forced and typed answers, concept cards with a moved clock, expired
// sessions, the request layer's reading of odd replies, and the lifecycle
// checks that need no running capture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "common/log_file.hpp"
#include "config/config.hpp"
#include "interview/answers.hpp"
#include "interview/ask.hpp"
#include "interview/assistant.hpp"
#include "interview/commands.hpp"
#include "interview/backend_calls.hpp"
#include "interview/concepts.hpp"
#include "interview/force.hpp"
#include "interview/questions.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "interview/utterance.hpp"
#include "interview/vad.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"
#include "support/standin_process.hpp"
#include "support/wait.hpp"

using namespace qbk::interview;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* email = "ana@example.org";
// Small letters without braces are the form the assistant keeps. The lifecycle test passes the
// same id in capitals and braces and gets past the id check.
constexpr const char* sid = "0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// ---- the runtime seam: joined threads, a clock the test moves -----------------

// Every thread the assistant starts through it is joined when it goes, so a
// test that fails half way leaves none running into the next test.
struct test_runtime {
  // Guards the running count and the thread list. The switches and the clock offset are atomics
  // because the seam's functions read them without this lock.
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  std::vector<std::thread> threads;
  std::atomic<bool> hold{false};    // spawned work is kept, never run
  std::atomic<bool> refuse{false};  // spawning fails
  // How far the test clock is ahead of the real steady clock. Sleeps and advance() add to it, so
  // the clock runs on with real time and jumps forward in between.
  std::atomic<std::int64_t> offset_ms{0};

  test_runtime() = default;
  test_runtime(const test_runtime&) = delete;
  test_runtime& operator=(const test_runtime&) = delete;
  // The assistant that was given the seam has stopped by now (it is
  // declared after the runtime), so every thread is ending.
  ~test_runtime() {
    // The threads are moved out under the lock but joined without it. A finishing thread needs the
    // same lock to lower the count, so joining while holding it would deadlock.
    std::vector<std::thread> all;
    {
      std::lock_guard lock(m);
      all.swap(threads);
    }
    for (auto& t : all) t.join();
  }

  runtime_seam seam() {
    runtime_seam s;
    s.spawn = [this](std::function<void()> work) {
      if (refuse.load()) return false;
      // The caller is told that its work has started, but the function is dropped on return. This
      // lets a test pass the start of an endless loop and then drive its rounds by hand.
      if (hold.load()) return true;
      // The count goes up before the thread exists and under the lock, so wait_idle cannot see
      // zero between a successful spawn and the start of its work.
      std::lock_guard lock(m);
      ++running;
      // The lambda is mutable so that it can destroy its own copy of the work before reporting the
      // end; captured state such as shared pointers is released by then.
      threads.emplace_back([this, work = std::move(work)]() mutable {
        work();
        // The work (and the assistant's count it carries) ends before the
        // runtime says it is idle.
        work = nullptr;
        // The work ran without the lock, so several works can run side by side and can spawn
        // others. Only the count is updated under it.
        std::lock_guard lock(m);
        --running;
        cv.notify_all();
      });
      return true;
    };
    s.now = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms.load()); };
    // The test clock moves by the full pause while the thread really waits 1 ms. A 2 s pause thus
    // passes almost at once, and the short real sleep keeps a polling loop from taking a whole
    // core.
    s.sleep = [this](std::chrono::milliseconds d) {
      offset_ms += d.count();
      std::this_thread::sleep_for(1ms);
    };
    return s;
  }
  // Returns false when work is still running at the limit. Many events arrive shortly before their
  // worker ends, so tests wait for the event first and then call this before they read the log or
  // the final status.
  bool wait_idle(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [this] { return running == 0; });
  }
  // Wakes nobody: the new time is seen by the next call that asks the seam for it.
  void advance(std::chrono::milliseconds d) { offset_ms += d.count(); }
};

// ---- events ---------------------------------------------------------------

struct event {
  std::string name;
  json payload;
};

// The bridge's sink while it lives.
struct event_recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<event> events;
  event_recorder() {
    // Events come from whichever thread emits them, hence the lock. The target window, the third
    // argument, is ignored, so the tests see what was sent and not to whom.
    qbk::bridge::set_event_sink([this](const std::string& name, const json& payload, const std::optional<std::string>&) {
      std::lock_guard lock(m);
      events.push_back({name, payload});
      cv.notify_all();
    });
  }
  // The sink holds a pointer to this object, so it has to be taken out before the members go. For
  // the same reason the recorder cannot be copied.
  ~event_recorder() { qbk::bridge::set_event_sink({}); }
  event_recorder(const event_recorder&) = delete;
  event_recorder& operator=(const event_recorder&) = delete;
  // Call it before the step under test. wait_for counts everything since the last clear, so a
  // leftover event of the same name would end a later wait too early.
  void clear() {
    std::lock_guard lock(m);
    events.clear();
  }
  std::vector<event> all() {
    // A copy is returned, so a test can walk through the events while workers go on adding to
    // them.
    std::lock_guard lock(m);
    return events;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(m);
    std::size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }
  // Waits until `name` has been seen `n` times.
  bool wait_for(const std::string& name, std::size_t n = 1, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(m);
    // The count is taken afresh from the whole list at each wake-up, so an event that came before
    // the wait began satisfies it at once. False means that the limit passed.
    return cv.wait_for(lock, limit, [&] {
      std::size_t c = 0;
      for (const auto& e : events) c += e.name == name;
      return c >= n;
    });
  }
};

// "name" or "name=payload" for string payloads, for whole-sequence checks.
std::vector<std::string> sequence(const std::vector<event>& events) {
  std::vector<std::string> out;
  // Payloads that are objects or null are reduced to the event's name. A test that cares about
  // their fields reads the recorded events directly.
  for (const auto& e : events) out.push_back(e.payload.is_string() ? e.name + "=" + e.payload.get<std::string>() : e.name);
  return out;
}

// The process's log goes to the current program folder from construction
// to destruction, and is reopened after: no test reads another's lines.
struct fresh_log {
  fresh_log() { qbk::common::reset_log_file_for_testing(); }
  ~fresh_log() { qbk::common::reset_log_file_for_testing(); }
  fresh_log(const fresh_log&) = delete;
  fresh_log& operator=(const fresh_log&) = delete;
};

utterance_job job_for(const std::string& session = sid) {
  // At 16000 samples a second this is 2 s of sound at a constant level. The transcript comes from
  // the scripted reply, so the samples themselves do not decide the text.
  return utterance_job{session, std::vector<std::int16_t>(32000, 1000), email, "Backend engineer",
                       "Ten years of services", "Platform team", false};
}

// Each test has its own program folder and log, its own stand-in (no
// scripted reply or recorded call of another test), its own assistant and
// threads. The members go in reverse order: the assistant stops and waits
// for its work, the runtime joins its threads, and only then do the event
// sink, the stand-in and the folder go.
class Copilot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sign-in comes first because save_settings writes this token. The interview is installed
    // directly, without a capture, and the recorder is cleared last so that nothing from the
    // set-up is counted.
    token = standin.sign_in(email);
    save_settings();
    copilot().install_interview_for_testing({"capture-1", sid, "Platform team", email, std::make_shared<std::atomic<bool>>(false)});
    recorder.clear();  // each test sees only the events of its own steps
  }

  assistant& copilot() { return copilot_; }

  // Builds a complete new configuration each time, so a change made by an earlier call does not
  // carry over. The change runs after the defaults and can override any of them, the token
  // included.
  void save_settings(const std::function<void(qbk::config::Config&)>& change = {}) {
    qbk::config::Config c;
    c.last_email = email;
    c.saved_access_token = token;
    c.interview_profile.about_me = "Backend engineer";
    c.interview_profile.resume = "Ten years of services";
    c.interview_engine = "current";
    if (change) change(c);
    // A failed assertion leaves only this helper, not the test that called it; the test is marked
    // as failed but its next steps still run.
    ASSERT_TRUE(qbk::config::write_config(c));
  }

  std::string debug_log() { return qbk::test::read_file(home.program_dir() / "debug.log"); }

  json calls_to(const std::string& path) {
    json out = json::array();
    for (const auto& c : standin.get("/__standin/interview/requests")) {
      if (c["path"] == path) out.push_back(c);
    }
    return out;
  }

  void script(const std::string& path, const json& replies) {
    standin.post("/__standin/interview", {{"path", path}, {"replies", replies}});
  }

  // The next /api/transcribe answers this text (or status).
  void transcript_next(const std::string& text, int status = 200) {
    standin.post("/__standin/fail", {{"prefix", "/api/transcribe"},
                                     {"status", status},
                                     {"body", status == 200 ? json{{"text", text}} : json{{"error", "no"}}}});
  }

  // First of the members, so the choice of secret storage is in force before anything reads or
  // writes settings.
  qbk::test::scoped_env secret_backend{"QUILLBROOK_SECRET_BACKEND", std::string("file")};
  qbk::test::scoped_data_home home;
  // Declared after the folder, so the log is reopened when the new folder is already in place.
  fresh_log log_on_own_folder;
  qbk::test::standin_process standin;
  std::string token;
  test_runtime runtime;
  event_recorder recorder;
  // The meeting recorder the interview reads; no capture runs in these tests.
  qbk::meeting::recorder meeting;
  assistant copilot_{meeting, runtime.seam(), backend_settings{standin.url()}};
};

// A recorded header is a pair of name and value in a list and not a key of an object, which keeps
// the order in which the headers were sent.
std::vector<std::string> header_names(const json& call) {
  std::vector<std::string> out;
  for (const auto& h : call["headers"]) out.push_back(h[0].get<std::string>());
  return out;
}

// The headers of a call that the app chose (not the HTTP library's own), in order.
std::vector<std::string> our_headers(const json& call) {
  std::vector<std::string> ours;
  for (const auto& n : header_names(call)) {
    // rfind with start position 0 can match only at the beginning, so this tests for the prefix
    // "X-" and does not find it further inside a name.
    if (n.rfind("X-", 0) == 0 || n == "Content-Type" || n == "Accept") ours.push_back(n);
  }
  return ours;
}

// ---- answers ----------------------------------------------------------------

TEST_F(Copilot, UtteranceQuestionStreamsAnAnswerInOrder) {
  transcript_next("Tell me about yourself");
  // Transcription, the decision and the whole answer run on the calling thread, so every event is
  // there on return and no wait is needed.
  copilot().process_interview_utterance(job_for());
  // The answer's start is announced before its question, and the transcript comes before both. The
  // pieces keep their trailing blanks, so joining them gives the stored answer without repair.
  EXPECT_EQ(sequence(recorder.all()),
            (std::vector<std::string>{"interview-status=transcribing", "interview-transcript-chunk=Tell me about yourself",
                                      "interview-answer-start", "interview-question-detected=Tell me about yourself",
                                      "interview-status=thinking", "interview-answer-chunk=Suggested ",
                                      "interview-answer-chunk=answer: ", "interview-answer-chunk=Tell ",
                                      "interview-answer-chunk=me ", "interview-answer-chunk=about ",
                                      "interview-answer-chunk=yourself", "interview-answer-done",
                                      "interview-status=ready"}));
  EXPECT_FALSE(copilot().answer_in_flight());
  const auto history = copilot().answer_history_copy();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].answer, "Suggested answer: Tell me about yourself");

  const auto answers = calls_to("/api/interview/answer");
  ASSERT_EQ(answers.size(), 1u);
  // Order is part of the comparison: the three identifying headers come first, then the content
  // type and the accepted type.
  EXPECT_EQ(our_headers(answers[0]),
            (std::vector<std::string>{"X-Email", "X-Token", "X-Interview-Session", "Content-Type", "Accept"}));
  EXPECT_EQ(answers[0]["body"]["question"], "Tell me about yourself");
  // A pair enters the history only after its answer is complete, so the first request carries
  // none, not even its own question.
  EXPECT_EQ(answers[0]["body"]["history"], json::array());
  EXPECT_EQ(answers[0]["body"]["mode"], "manager");
  EXPECT_EQ(answers[0]["body"]["about_me"], "Backend engineer");
  const std::string log = debug_log();
  EXPECT_NE(log.find("[interview] is_question=true full_q=\"Tell me about yourself\""), std::string::npos);
  // The log gives lengths in place of the texts: 16 is "Backend engineer", 21 is "Ten years of
  // services" and 13 is "Platform team". Fields that are not set count 0.
  EXPECT_NE(log.find("[interview] answer request start mode=manager lang=en history_pairs=0 about_chars=16 "
                     "resume_chars=21 jd_chars=13 company_chars=0 project_chars=0"),
            std::string::npos);
  EXPECT_NE(log.find("[interview] answer ttft_ms="), std::string::npos);
  EXPECT_NE(log.find("[interview] answer done total_ms="), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos) << "a token reached the log";
  EXPECT_EQ(log.find("\"about_me\""), std::string::npos) << "a request body reached the log";
}

TEST_F(Copilot, FragmentsJoinUntilTheyFormAQuestion) {
  transcript_next("So about your last role");
  copilot().process_interview_utterance(job_for());
  // The first transcript is not a question by itself, so it is kept as a fragment. The second is
  // joined to it with a blank, and the joined text is what gets judged and sent.
  EXPECT_EQ(recorder.count("interview-answer-start"), 0u);
  transcript_next("walk me through the migration");
  copilot().process_interview_utterance(job_for());
  ASSERT_TRUE(recorder.wait_for("interview-answer-done"));
  const auto answers = calls_to("/api/interview/answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["body"]["question"], "So about your last role walk me through the migration");
}

TEST_F(Copilot, QuestionDuringAnAnswerIsAnsweredAsAFollowUp) {
  script("/api/interview/answer", json::array({{{"delayMs", 150}}}));
  transcript_next("Tell me about yourself");
  // The first utterance needs its own thread, since the call returns only when its answer and any
  // queued follow-up are finished.
  std::jthread first([this] { copilot().process_interview_utterance(job_for()); });
  ASSERT_TRUE(recorder.wait_for("interview-answer-chunk"));
  transcript_next("How do you test it?");
  copilot().process_interview_utterance(job_for());  // queued: returns at once
  // No end has been sent when the second call returns. This shows that it queued its question and
  // did not wait for the running answer.
  EXPECT_EQ(recorder.count("interview-answer-done"), 0u);
  first.join();
  const auto seq = sequence(recorder.all());
  std::vector<std::string> starts;
  // Answer pieces are left out, because where they fall between the second utterance's events
  // depends on timing. The events that remain have a fixed order.
  for (const auto& s : seq) {
    if (s.rfind("interview-question-detected=", 0) == 0 || s == "interview-answer-done" ||
        s.rfind("interview-status=", 0) == 0)
      starts.push_back(s);
  }
  // The second utterance adds its "transcribing" and "listening" in the middle of the first
  // answer. Its question is announced only after that answer's end and "ready", so the two answers
  // never mix.
  EXPECT_EQ(starts, (std::vector<std::string>{
                        "interview-status=transcribing", "interview-question-detected=Tell me about yourself",
                        "interview-status=thinking", "interview-status=transcribing", "interview-status=listening",
                        "interview-answer-done", "interview-status=ready",
                        "interview-question-detected=How do you test it?", "interview-status=thinking",
                        "interview-answer-done", "interview-status=ready"}));
  EXPECT_FALSE(copilot().answer_in_flight());
  EXPECT_FALSE(copilot().answer_follow_up_pending());
  const auto answers = calls_to("/api/interview/answer");
  ASSERT_EQ(answers.size(), 2u);
  // The first pair was stored before the queued question was sent, so the follow-up can refer to
  // the answer just given.
  EXPECT_EQ(answers[1]["body"]["history"].size(), 1u);
  EXPECT_NE(debug_log().find("[interview] answering queued follow-up: \"How do you test it?\""), std::string::npos);
}

TEST_F(Copilot, BackendErrorTextSupersededIsAnErrorNotASupersession) {
  // The assistant has its own notion of a superseded answer, which ends without closing events. A
  // backend error with the same wording must not be taken for it, or this answer would get no end
  // and the next question would find the pipeline busy.
  script("/api/interview/answer", json::array({{{"error", "superseded"}}}));
  copilot().auto_answer("Why this company?", "", "", "", email, false, sid);
  EXPECT_EQ(sequence(recorder.all()),
            (std::vector<std::string>{"interview-answer-start", "interview-question-detected=Why this company?",
                                      "interview-status=thinking", "interview-answer-chunk=Suggested ",
                                      "interview-answer-done", "interview-status=listening"}));
  EXPECT_FALSE(copilot().answer_in_flight()) << "the pipeline stays owned for the rest of the interview";
  EXPECT_NE(debug_log().find("[interview] answer error: superseded"), std::string::npos);
  // The next question is answered.
  recorder.clear();
  copilot().auto_answer("And then?", "", "", "", email, false, sid);
  EXPECT_EQ(recorder.count("interview-answer-done"), 1u);
  // Two statuses, "thinking" and "ready", mean that the answer ran its normal course after the
  // failed one.
  EXPECT_EQ(recorder.count("interview-status"), 2u);
}

// An answer that breaks off shows its pieces, then the cut-off mark and the
// ordinary end; it is not kept as something the candidate was told.
TEST_F(Copilot, AnAnswerCutOffMidStreamIsMarkedAndNotKept) {
  script("/api/interview/answer",
         json::array({{{"lines", json::array({"data: {\"delta\":\"First \"}", "data: {\"delta\":\"half\"}"})},
                       {"drop", true}}}));
  copilot().auto_answer("Why this company?", "", "", "", email, false, sid);
  EXPECT_EQ(sequence(recorder.all()),
            (std::vector<std::string>{"interview-answer-start", "interview-question-detected=Why this company?",
                                      "interview-status=thinking", "interview-answer-chunk=First ",
                                      "interview-answer-chunk=half",
                                      "interview-answer-cut-off=The answer was cut off \u2014 ask again",
                                      "interview-answer-done", "interview-status=listening"}));
  EXPECT_FALSE(copilot().answer_in_flight());
  EXPECT_TRUE(copilot().answer_history_copy().empty());
  EXPECT_NE(debug_log().find("[interview] answer cut off: sse read error: "), std::string::npos);
  // The next answer is whole, and the cut one is not in its history.
  recorder.clear();
  copilot().auto_answer("And then?", "", "", "", email, false, sid);
  EXPECT_EQ(recorder.count("interview-answer-cut-off"), 0u);
  // The latest request is the one for "And then?". Its empty history shows that neither the cut
  // answer nor its question was passed on.
  EXPECT_EQ(calls_to("/api/interview/answer").back()["body"]["history"], json::array());

  // A forced answer that breaks off ends the same way.
  recorder.clear();
  script("/api/interview/answer",
         json::array({{{"lines", json::array({"data: {\"delta\":\"Half\"}"})}, {"drop", true}}}));
  auto buffer = std::make_shared<qbk::meeting::live_sample_buffer>(qbk::interview::force_window_samples);
  // 8000 samples are half a second at 16000 a second, enough for a forced answer; the checks
  // further down show that 6400 are refused.
  for (int i = 0; i < 8000; ++i) buffer->push(500);
  transcript_next("what would you change");
  // The forced answer runs on a spawned thread and this call only starts it. "listening" follows
  // the answer's end, so the test also waits for the thread before it reads the sequence.
  ASSERT_TRUE(copilot().start_force_answer_from(buffer));
  ASSERT_TRUE(recorder.wait_for("interview-answer-done"));
  runtime.wait_idle();
  const auto seq = sequence(recorder.all());
  ASSERT_GE(seq.size(), 4u);
  // Only the last four events are compared, because the steps before them, transcribing and naming
  // the question, belong to another test.
  EXPECT_EQ(std::vector<std::string>(seq.end() - 4, seq.end()),
            (std::vector<std::string>{"interview-answer-chunk=Half",
                                      "interview-answer-cut-off=The answer was cut off \u2014 ask again",
                                      "interview-answer-done", "interview-status=listening"}));
  EXPECT_FALSE(copilot().answer_in_flight());
}

TEST_F(Copilot, ExpiredSessionsAreSignalled) {
  save_settings([](qbk::config::Config& c) { c.saved_access_token = "stale"; });
  copilot().auto_answer("Why?", "", "", "", email, false, sid);
  // The answer is closed before the expiry is announced, so an answer that was opened is ended in
  // this case too. In the transcription case below no answer was opened and no end is sent.
  EXPECT_EQ(sequence(recorder.all()),
            (std::vector<std::string>{"interview-answer-start", "interview-question-detected=Why?",
                                      "interview-status=thinking", "interview-answer-done",
                                      "interview-session-expired", "interview-status=listening"}));
  EXPECT_FALSE(copilot().answer_in_flight());

  recorder.clear();
  transcript_next("", 401);
  copilot().process_interview_utterance(job_for());
  EXPECT_EQ(sequence(recorder.all()),
            (std::vector<std::string>{"interview-status=transcribing", "interview-session-expired",
                                      "interview-status=listening"}));

  // The token saved by a new sign-in is used by the next request.
  save_settings();
  recorder.clear();
  // The same assistant goes on without a restart: the token is read from the settings for each
  // request and not kept from the start of the interview.
  copilot().auto_answer("Why now?", "", "", "", email, false, sid);
  EXPECT_EQ(recorder.count("interview-session-expired"), 0u);
  EXPECT_EQ(recorder.count("interview-answer-done"), 1u);
}

TEST_F(Copilot, UtteranceOutcomesWithoutAnAnswer) {
  struct row {
    std::string transcript;
    int status;
    std::vector<std::string> events;
    std::string log;
  };
  // An empty log text means that the row checks no log line. The first row has blanks around its
  // text while the log shows it trimmed, and it sends no transcript event because the phrase is
  // dropped before the page sees it.
  const std::vector<row> rows = {
      {" Thank you. ", 200, {"interview-status=transcribing", "interview-status=listening"},
       "[interview] dropped Whisper hallucination: \"Thank you.\""},
      {"", 200, {"interview-status=transcribing", "interview-status=listening"}, ""},
      {"I see.", 200, {"interview-status=transcribing", "interview-transcript-chunk=I see.", "interview-status=listening"},
       "[interview] is_question=false full_q=\"I see.\""},
      {"x", 503, {"interview-status=transcribing", "interview-status=listening"},
       "[interview] transcription error: transcription error: 503 Service Unavailable"},
  };
  for (const auto& r : rows) {
    copilot().clear_question_fragments();
    recorder.clear();
    transcript_next(r.transcript, r.status);
    copilot().process_interview_utterance(job_for());
    EXPECT_EQ(sequence(recorder.all()), r.events) << "transcript: " << r.transcript << " status " << r.status;
    if (!r.log.empty()) {
      EXPECT_NE(debug_log().find(r.log), std::string::npos) << r.log;
    }
  }
  // An utterance of an interview that is no longer current sends nothing.
  recorder.clear();
  // The job carries a session id other than the installed one. It is turned away before the first
  // status, so not even "transcribing" is sent.
  copilot().process_interview_utterance(job_for("11111111-1b3d-4e5f-8a9b-0c1d2e3f4a5b"));
  EXPECT_TRUE(recorder.all().empty());
}

TEST_F(Copilot, ClarificationIsHeldUntilTheInterviewerAnswers) {
  // This is a question by form, but one that asks back about the interviewer's question. It is
  // announced as a clarification and held instead of being answered.
  transcript_next("So you mean the billing service?");
  copilot().process_interview_utterance(job_for());
  EXPECT_EQ(recorder.count("interview-clarification-detected"), 1u);
  EXPECT_EQ(recorder.count("interview-answer-start"), 0u);
  // "hmm" neither confirms nor corrects, so the clarification stays held and the wait goes on.
  transcript_next("hmm");
  copilot().process_interview_utterance(job_for());
  EXPECT_EQ(recorder.count("interview-answer-start"), 0u);
  EXPECT_NE(debug_log().find("[interview] pending clarification, waiting for confirmation/correction: \"hmm\""),
            std::string::npos);
  transcript_next("Yes exactly");
  copilot().process_interview_utterance(job_for());
  const auto answers = calls_to("/api/interview/answer");
  ASSERT_EQ(answers.size(), 1u);
  // The request contains both the held clarification and the confirming words, since "Yes exactly"
  // alone would tell the backend nothing.
  EXPECT_EQ(answers[0]["body"]["question"],
            "The candidate clarified the interviewer's question as: \"So you mean the billing service?\". The "
            "interviewer confirmed: \"Yes exactly\". Answer the clarified interviewer question directly.");
}

// ---- forced answers ---------------------------------------------------------

TEST_F(Copilot, ForcedAnswerChecksAndRuns) {
  EXPECT_EQ(copilot().start_force_answer_from(nullptr).error().message, "No active capture");
  auto buffer = std::make_shared<qbk::meeting::live_sample_buffer>(qbk::interview::force_window_samples);
  // 6400 samples are 0.4 s and too few; the 1600 added below make 0.5 s, which is accepted. The
  // refusal comes before any request, so no transcript needs to be scripted for it.
  for (int i = 0; i < 6400; ++i) buffer->push(500);
  EXPECT_EQ(copilot().start_force_answer_from(buffer).error().message, "Not enough audio captured yet");
  for (int i = 0; i < 1600; ++i) buffer->push(500);
  transcript_next("what would you change");
  // A waiting fragment is put in front of the forced transcript and used up by it. The check after
  // the answer finds none left, so the next question does not begin with old words.
  copilot().append_question_fragment("About the outage,");
  ASSERT_TRUE(copilot().start_force_answer_from(buffer));
  ASSERT_TRUE(recorder.wait_for("interview-answer-done"));
  runtime.wait_idle();
  const auto seq = sequence(recorder.all());
  ASSERT_GE(seq.size(), 6u);
  // The forced path announces its answer before transcribing, while the automatic path does so
  // only once a question has been found.
  EXPECT_EQ(std::vector<std::string>(seq.begin(), seq.begin() + 5),
            (std::vector<std::string>{"interview-answer-start", "interview-status=transcribing",
                                      "interview-transcript-chunk=what would you change",
                                      "interview-question-detected=About the outage, what would you change",
                                      "interview-status=thinking"}));
  EXPECT_EQ(seq.back(), "interview-status=ready");
  EXPECT_FALSE(copilot().answer_in_flight());
  EXPECT_FALSE(copilot().take_question_fragments());

  // With no interview the hotkey only logs.
  (void)copilot().stop_interview_checked(std::nullopt);
  // The interview has just been stopped. The events of that stop are dropped so that the hotkey's
  // own silence can be checked.
  recorder.clear();
  copilot().force_interview_answer_hotkey();
  runtime.wait_idle();  // the press's start runs on a worker
  EXPECT_TRUE(recorder.all().empty());
  EXPECT_NE(debug_log().find("[interview] force_interview_answer_hotkey: No active interview session"),
            std::string::npos);
}

TEST_F(Copilot, ForcedAnswerSupersedesAStreamingAnswer) {
  // The first reply pauses 200 ms between pieces, so it is still streaming when the forced answer
  // begins; the second, at 5 ms, belongs to that forced answer.
  script("/api/interview/answer", json::array({{{"delayMs", 200}}, {{"delayMs", 5}}}));
  std::jthread automatic([this] { copilot().auto_answer("Tell me everything", "", "", "", email, false, sid); });
  ASSERT_TRUE(recorder.wait_for("interview-answer-chunk"));
  auto buffer = std::make_shared<qbk::meeting::live_sample_buffer>(qbk::interview::force_window_samples);
  for (int i = 0; i < 16000; ++i) buffer->push(500);
  transcript_next("Actually, why Rust?");
  ASSERT_TRUE(copilot().start_force_answer_from(buffer));
  // Both threads have to be finished before the events are judged, or a late piece of the old
  // answer could arrive after the check.
  automatic.join();
  runtime.wait_idle();
  EXPECT_NE(debug_log().find("[interview] auto-answer superseded by manual trigger"), std::string::npos);
  // After the forced answer's start only its own pieces arrive.
  const auto seq = sequence(recorder.all());
  std::size_t forced_start = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    // The automatic answer was started straight from text and never transcribes, so this status
    // can come only from the forced one and marks where it took over.
    if (seq[i] == "interview-status=transcribing") forced_start = i;
  }
  std::string after;
  for (std::size_t i = forced_start; i < seq.size(); ++i) {
    // 23 is the length of "interview-answer-chunk=", so what is left is the piece itself.
    if (seq[i].rfind("interview-answer-chunk=", 0) == 0) after += seq[i].substr(23);
  }
  EXPECT_EQ(after, "Suggested answer: Actually, why Rust?");
  // The superseded answer sends no end of its own. One end for two starts is right here, because
  // the forced answer takes over the open place.
  EXPECT_EQ(recorder.count("interview-answer-done"), 1u);
  EXPECT_FALSE(copilot().answer_in_flight());
}

// ---- typed questions --------------------------------------------------------

TEST_F(Copilot, TypedQuestionInInterviewMode) {
  // Without a mode the question belongs to the interview. The blanks around it are removed before
  // it is shown and sent.
  ASSERT_TRUE(copilot().ask_copilot("  What is Raft?  ", "line one\nline two", std::nullopt, std::nullopt));
  ASSERT_TRUE(recorder.wait_for("interview-ask-done"));
  runtime.wait_idle();
  const auto events = recorder.all();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "interview-ask-start");
  EXPECT_EQ(events.front().payload, (json{{"question", "What is Raft?"}}));
  std::string answer;
  for (const auto& e : events) {
    if (e.name == "interview-ask-chunk") answer += e.payload.get<std::string>();
  }
  EXPECT_EQ(answer, "Suggested answer: What is Raft?");
  EXPECT_EQ(events.back().name, "interview-ask-done");
  ASSERT_EQ(copilot().ask_history_copy().size(), 1u);
  const auto calls = calls_to("/api/interview/ask");
  ASSERT_EQ(calls.size(), 1u);
  // The transcript window goes out unchanged with its line break. The job description is not part
  // of the call: it comes from the running interview.
  EXPECT_EQ(calls[0]["body"]["transcript_window"], "line one\nline two");
  EXPECT_EQ(calls[0]["body"]["job_description"], "Platform team");
  EXPECT_EQ(our_headers(calls[0]),
            (std::vector<std::string>{"X-Email", "X-Token", "X-Interview-Session", "Content-Type", "Accept"}));
}

// "<stem> <from>?" to "<stem> <to>?".
std::vector<std::string> numbered(const std::string& stem, int from, int to) {
  std::vector<std::string> out;
  // Both ends are included, so numbered("Typed", 2, 7) gives six questions.
  for (int i = from; i <= to; ++i) out.push_back(stem + " " + std::to_string(i) + "?");
  return out;
}
// Two versions of this helper, one for a recorded request and one for the assistant's own history,
// let both be compared with the same numbered list.
std::vector<std::string> questions_of(const json& call) {
  std::vector<std::string> out;
  for (const auto& p : call["body"]["history"]) out.push_back(p["question"].get<std::string>());
  return out;
}
std::vector<std::string> questions_of(const std::vector<qa_pair>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.question);
  return out;
}

// Each request carries only the newest pairs of its own history, oldest
// first: eight answered questions, six typed ones.
TEST_F(Copilot, RequestsCarryOnlyTheNewestPairsOfTheirHistory) {
  // Each call returns when its answer is finished, so the ten pairs are stored strictly in order.
  for (const auto& q : numbered("Question", 1, 10)) copilot().auto_answer(q, "", "", "", email, false, sid);
  const auto answers = calls_to("/api/interview/answer");
  ASSERT_EQ(answers.size(), 10u);
  // The ninth request is the first to carry a full history of eight, and the tenth drops question
  // 1 to make room for 9. After the tenth answer the stored list has moved on to 3 to 10.
  EXPECT_EQ(questions_of(answers[8]), numbered("Question", 1, 8));
  EXPECT_EQ(questions_of(answers[9]), numbered("Question", 2, 9));
  EXPECT_EQ(answers[9]["body"]["history"].back()["answer"], "Suggested answer: Question 9?");
  EXPECT_EQ(questions_of(copilot().answer_history_copy()), numbered("Question", 3, 10));

  for (const auto& q : numbered("Typed", 1, 8)) {
    recorder.clear();
    ASSERT_TRUE(copilot().ask_copilot(q, "", std::nullopt, std::nullopt));
    // A new typed question would supersede one still running, and a superseded one leaves no pair.
    // Each must therefore be finished before the next is asked.
    ASSERT_TRUE(recorder.wait_for("interview-ask-done"));
    runtime.wait_idle();
  }
  const auto asks = calls_to("/api/interview/ask");
  ASSERT_EQ(asks.size(), 8u);
  // With a limit of six, the seventh request carries questions 1 to 6 and the eighth 2 to 7.
  EXPECT_EQ(questions_of(asks[6]), numbered("Typed", 1, 6));
  EXPECT_EQ(questions_of(asks[7]), numbered("Typed", 2, 7));
  EXPECT_EQ(asks[7]["body"]["history"].back()["answer"], "Suggested answer: Typed 7?");
  EXPECT_EQ(questions_of(copilot().ask_history_copy()), numbered("Typed", 3, 8));
  // The two histories stay apart.
  EXPECT_EQ(questions_of(copilot().answer_history_copy()), numbered("Question", 3, 10));
}

TEST_F(Copilot, TypedQuestionInMeetingModeAndItsRefusals) {
  (void)copilot().stop_interview_checked(std::nullopt);
  EXPECT_EQ(copilot().ask_copilot("  ", "", "meeting", std::nullopt).error().message, "Empty question");
  // The mode is compared with its case: "Meeting" is not the meeting mode, so it is handled as an
  // interview question and refused because no interview is running.
  EXPECT_EQ(copilot().ask_copilot("Q?", "", "Meeting", std::nullopt).error().message,
            "Start an interview before asking the interview copilot");
  // Meeting mode needs no interview; the transcript passed with the call is what the question is
  // about.
  ASSERT_TRUE(copilot().ask_copilot("What did we decide?", "We decided to ship.", "meeting", "Weekly sync"));
  ASSERT_TRUE(recorder.wait_for("interview-ask-done"));
  runtime.wait_idle();
  // The meeting answer arrives whole, as a single piece, and is not added to the typed history of
  // the interview.
  EXPECT_EQ(recorder.count("interview-ask-chunk"), 1u);
  EXPECT_TRUE(copilot().ask_history_copy().empty());
  save_settings([](qbk::config::Config& c) { c.saved_access_token.clear(); });
  // The missing token is noticed before anything starts, so the caller gets the error from the
  // call itself and not through events.
  EXPECT_EQ(copilot().ask_copilot("Q?", "", "meeting", std::nullopt).error().message, "Not logged in");
}

// Every failure shows the one sentence, and the log gets one line with its
// cause; a reply that stops half way is marked as cut off, not as failed.
TEST_F(Copilot, TypedQuestionFailures) {
  const std::string cut = "interview-ask-cut-off=The answer was cut off \u2014 ask again";
  const std::string couldnt = "interview-ask-error=Couldn't get an answer \u2014 try again";
  struct row {
    json reply;
    std::vector<std::string> tail;
    std::string logged;  // the one "[copilot-ai] ask ..." line of the failure, or its start
  };
  // What has reached the page decides the wording. A stream that stops after a piece is cut off,
  // whether the connection drops or just ends without its mark. With no piece yet it is an error,
  // and so is an unreadable line even after a piece.
  const std::vector<row> rows = {
      {{{"status", 401}},
       {"interview-ask-error=Session expired \u2014 please restart the session", "interview-ask-done",
        "interview-session-expired"},
       "[copilot-ai] ask error: session-expired"},
      {{{"error", "session-expired"}},
       {"interview-ask-error=Session expired \u2014 please restart the session", "interview-ask-done",
        "interview-session-expired"},
       "[copilot-ai] ask error: session-expired"},
      {{{"error", "superseded"}}, {couldnt, "interview-ask-done"}, "[copilot-ai] ask error: superseded"},
      {{{"status", 503}, {"body", "busy"}}, {couldnt, "interview-ask-done"},
       "[copilot-ai] ask error: ask error: 503 Service Unavailable \u2014 busy"},
      {{{"json", true}, {"contentType", "TEXT/EVENT-STREAM"}, {"answerText", "x"}},
       {"interview-ask-chunk=x", "interview-ask-done"}, ""},
      {{{"lines", json::array({"data: {\"delta\":\"a\"}", "data: not json", "data: {\"done\":false}"})},
        {"rawHex", "646174613a207b2264656c7461223a22ff227d0a"}},
       {"interview-ask-chunk=a", couldnt, "interview-ask-done"},
       "[copilot-ai] ask error: ask sse read error: stream did not contain valid UTF-8"},
      {{{"lines", json::array({"data: [DONE]", "data: {\"text\":\"a\"}"})}}, {couldnt, "interview-ask-done"},
       "[copilot-ai] ask error: ask sse read error: the stream ended before its end mark (2 data lines were not "
       "answer events)"},
      {{{"lines", json::array({"data: {\"delta\":\"Half \"}", "data: {\"delta\":\"an answer\"}"})}, {"drop", true}},
       {"interview-ask-chunk=Half ", "interview-ask-chunk=an answer", cut, "interview-ask-done"},
       "[copilot-ai] ask cut off: ask sse read error: "},
      {{{"lines", json::array({"data: {\"delta\":\"Half \"}", "data: {\"delta\":\"an answer\"}"})}},
       {"interview-ask-chunk=Half ", "interview-ask-chunk=an answer", cut, "interview-ask-done"},
       "[copilot-ai] ask cut off: ask sse read error: the stream ended before its end mark"},
  };
  // Reads the whole log of this test, which grows with each row, and keeps each failure from its
  // tag onwards so that nothing before the tag enters the comparison.
  auto failure_lines = [this] {
    std::vector<std::string> out;
    std::istringstream in(debug_log());
    for (std::string line; std::getline(in, line);) {
      if (line.find("[copilot-ai] ask error: ") != std::string::npos ||
          line.find("[copilot-ai] ask cut off: ") != std::string::npos)
        out.push_back(line.substr(line.find("[copilot-ai]")));
    }
    return out;
  };
  for (const auto& r : rows) {
    recorder.clear();
    const std::size_t logged_before = failure_lines().size();
    script("/api/interview/ask", json::array({r.reply}));
    ASSERT_TRUE(copilot().ask_copilot("Why?", "", "interview", std::nullopt));
    ASSERT_TRUE(recorder.wait_for("interview-ask-done")) << r.reply.dump();
    // The expiry event comes after the answer's end, so the wait for that end alone could miss it.
    runtime.wait_idle();
    const auto lines = failure_lines();
    if (r.logged.empty()) {
      EXPECT_EQ(lines.size(), logged_before) << r.reply.dump();
    } else {
      // Exactly one more line: a failure logged twice fails here just as one not logged at all
      // does.
      ASSERT_EQ(lines.size(), logged_before + 1) << r.reply.dump();
      // Only the beginning is compared, because some causes end in the HTTP library's own wording.
      EXPECT_EQ(lines.back().substr(0, r.logged.size()), r.logged) << r.reply.dump();
    }
    auto seq = sequence(recorder.all());
    std::vector<std::string> tail;
    for (const auto& s : seq) {
      if (s.rfind("interview-ask-start", 0) == 0) continue;
      if (s.rfind("interview-ask-chunk=", 0) == 0 && r.tail.front().rfind("interview-ask-chunk", 0) != 0) continue;
      tail.push_back(s);
    }
    EXPECT_EQ(tail, r.tail) << r.reply.dump();
  }
}

TEST_F(Copilot, NewerTypedQuestionDropsTheOlder) {
  script("/api/interview/ask", json::array({{{"holdMs", 600}}, {{"delayMs", 1}}}));
  ASSERT_TRUE(copilot().ask_copilot("First question", "", std::nullopt, std::nullopt));
  // The three pieces before the stand-in's pause: the rest can only come late.
  ASSERT_TRUE(recorder.wait_for("interview-ask-chunk", 3));
  ASSERT_TRUE(copilot().ask_copilot("Second question", "", std::nullopt, std::nullopt));
  // The first question is superseded and sends no end, so the one awaited here can only belong to
  // the second.
  ASSERT_TRUE(recorder.wait_for("interview-ask-done"));
  runtime.wait_idle();
  const auto seq = sequence(recorder.all());
  std::string after_second;
  bool second = false;
  for (const auto& e : recorder.all()) {
    // Events are in order of arrival, so pieces are collected only from the second question's
    // start on; a late piece of the first would show up in the text.
    if (e.name == "interview-ask-start" && e.payload["question"] == "Second question") second = true;
    if (second && e.name == "interview-ask-chunk") after_second += e.payload.get<std::string>();
  }
  EXPECT_EQ(after_second, "Suggested answer: Second question");
  EXPECT_EQ(recorder.count("interview-ask-done"), 1u);
  EXPECT_NE(debug_log().find("[copilot-ai] ask superseded by a newer question"), std::string::npos);
}

TEST_F(Copilot, TypedQuestionWhoseWorkerCannotStartStillEnds) {
  // Refusal is switched on for this one call. The question is already announced when the spawn
  // fails, so the error and the end have to follow for the page to stop waiting.
  runtime.refuse = true;
  ASSERT_TRUE(copilot().ask_copilot("Why?", "", std::nullopt, std::nullopt));
  runtime.refuse = false;
  // With no worker, all three events are sent by the call itself and are there on return.
  EXPECT_EQ(sequence(recorder.all()),
            (std::vector<std::string>{"interview-ask-start", "interview-ask-error=Couldn't get an answer \u2014 try again",
                                      "interview-ask-done"}));
}

// ---- the request layer ------------------------------------------------------

TEST_F(Copilot, StreamedCallReadsOddReplies) {
  struct row {
    std::string name;
    json reply;
    call_outcome::kind what;
    std::string text;
  };
  // Longer than the 200 characters of an error body that are kept, so the 503 row shows the cut.
  const std::string long_body(260, 'b');
  // "data:" counts only with a blank after it, a carriage return at the end is tolerated, and a
  // piece that comes together with the end mark is still used, hence "yz". After the end mark
  // nothing is read, so "late" is ignored. The media type is matched by case: in capitals the
  // reply is parsed as plain JSON and fails.
  const std::vector<row> rows = {
      {"no done line", {{"lines", json::array({"data: {\"delta\":\" a\"}", "data: {\"delta\":\"b \"}"})}},
       call_outcome::cut_off, "sse read error: the stream ended before its end mark"},
      {"dropped after a piece", {{"lines", json::array({"data: {\"delta\":\"a\"}"})}, {"drop", true}},
       call_outcome::cut_off, "sse read error: "},
      {"no piece and no done line", {{"lines", json::array({"data: not json", ": c", "data: {\"done\":false}"})}},
       call_outcome::failed,
       "sse read error: the stream ended before its end mark (2 data lines were not answer events)"},
      {"dropped before any piece", {{"lines", json::array({": c"})}, {"drop", true}}, call_outcome::failed,
       "sse read error: "},
      {"done first", {{"lines", json::array({"data: {\"done\":true}", "data: {\"delta\":\"late\"}"})}},
       call_outcome::answered, ""},
      {"skipped lines",
       {{"lines", json::array({"data:{\"delta\":\"no\"}", "event: x", ": c", "data: {\"delta\":\"y\"}\r",
                               "data: [DONE]", "data: {\"delta\":\"z\",\"done\":true}", "data: {\"done\":true}"})}},
       call_outcome::answered, "yz"},
      {"error event", {{"lines", json::array({"data: {\"delta\":\"a\"}", "data: {\"error\":\"quota\"}"})}},
       call_outcome::failed, "quota"},
      {"charset parameter", {{"contentType", "text/event-stream;charset=utf-8"}}, call_outcome::answered,
       "Suggested answer: Q"},
      {"capital media type", {{"contentType", "TEXT/EVENT-STREAM"}}, call_outcome::failed, "answer parse error: "},
      {"no content type", {{"contentType", nullptr}}, call_outcome::failed, "answer parse error: "},
      {"plain json", {{"json", true}, {"answerText", "  whole  "}}, call_outcome::answered, "whole"},
      {"plain json without answer", {{"json", true}, {"answerText", 5}}, call_outcome::answered, ""},
      {"invalid utf-8 line", {{"lines", json::array({"data: {\"delta\":\"a\"}"})}, {"rawHex", "ff0a"}},
       call_outcome::failed, "sse read error: "},
      {"503", {{"status", 503}, {"body", long_body}}, call_outcome::failed,
       "answer error: 503 Service Unavailable \u2014 " + std::string(200, 'b')},
      {"line over 1 MiB", {{"lines", json::array({"data: {\"delta\":\"" + std::string(1 << 20, 'x') + "\"}"})}},
       call_outcome::failed, "sse read error: a stream line is longer than 1 MiB"},
  };
  for (const auto& r : rows) {
    script("/api/interview/answer", json::array({r.reply}));
    // The call is built by hand and run directly on this thread, below the questions and
    // histories, so only the reading of the reply is tested and no events are involved.
    streamed_call call;
    call.word = "answer";
    call.path = "/api/interview/answer";
    call.sign_in = {email, token};
    call.headers = {{"Content-Type", "application/json"}};
    call.body = R"({"question":"Q"})";
    call.timeout = 10s;
    call.current = [] { return true; };
    std::vector<std::string> pieces;
    call.on_piece = [&](const std::string& p) { pieces.push_back(p); };
    const call_outcome out = copilot().run_streamed_call(call);
    EXPECT_EQ(out.what, r.what) << r.name << ": " << out.text;
    // For failures a row gives only the start of the text, since the rest may come from a library.
    // An answered row is compared in full just below, because an empty expectation would match
    // anything here.
    EXPECT_EQ(out.text.substr(0, r.text.size()), r.text) << r.name;
    if (r.what == call_outcome::answered) {
      EXPECT_EQ(out.text, r.text) << r.name;
    }
    if (r.what == call_outcome::cut_off) {
      std::string whole;
      for (const auto& p : pieces) whole += p;
      // The text of a cut-off outcome holds the cause, so the byte count is what tells how much
      // had arrived. In the row "no done line" the pieces " a" and "b " make 4, blanks included.
      EXPECT_EQ(out.raw_bytes, whole.size()) << r.name;
      EXPECT_FALSE(pieces.empty()) << r.name;
    }
    if (r.name == "plain json without answer") {
      // An answer that is not a string counts as empty, and an empty answer is not passed on as a
      // piece.
      EXPECT_TRUE(pieces.empty());
    }
    if (r.name == "plain json") {
      // A plain JSON answer is trimmed and delivered once, as a single piece.
      EXPECT_EQ(pieces, std::vector<std::string>{"whole"});
    }
  }
}

TEST_F(Copilot, StreamedCallTimesOutAndIsSuperseded) {
  script("/api/interview/answer", json::array({{{"lines", json::array({"data: {\"delta\":\"a\"}"})}, {"noEnd", true}}}));
  streamed_call call;
  call.word = "answer";
  call.path = "/api/interview/answer";
  call.sign_in = {email, token};
  call.body = "{}";
  call.timeout = 1500ms;
  call.current = [] { return true; };
  // The time runs out after a piece: the answer was cut off.
  auto out = copilot().run_streamed_call(call);
  EXPECT_EQ(out.what, call_outcome::cut_off);
  EXPECT_EQ(out.text.rfind("sse read error: ", 0), 0u) << out.text;

  // The work stops being current after its first piece: nothing more is sent.
  script("/api/interview/answer", json::array({{{"delayMs", 20}}}));
  std::atomic<bool> current{true};
  std::vector<std::string> pieces;
  call.timeout = 10s;
  call.current = [&] { return current.load(); };
  call.on_piece = [&](const std::string& p) {
    pieces.push_back(p);
    // Turned off from inside the piece handler. The pieces come 20 ms apart and the call asks
    // again whether it is still current before it passes one on, so the second is never delivered.
    current = false;
  };
  out = copilot().run_streamed_call(call);
  EXPECT_EQ(out.what, call_outcome::superseded);
  EXPECT_EQ(pieces.size(), 1u);

  // Nobody listens: the client's own description follows the call's word.
  backend_settings s;
  // The address is on this machine with no listener behind it, so the connection fails at once and
  // the test does not depend on a network.
  s.base_url = "http://127.0.0.1:9";
  copilot().set_backend_settings(s);
  call.current = [] { return true; };
  out = copilot().run_streamed_call(call);
  EXPECT_EQ(out.what, call_outcome::failed);
  EXPECT_EQ(out.text.rfind("answer request failed: ", 0), 0u) << out.text;
}

// ---- concept cards ----------------------------------------------------------

TEST_F(Copilot, ConceptCardsAreGatedByWordsAndTime) {
  // The first start of the assistant cannot create the worker: a later start tries again.
  runtime.refuse = true;
  // A refused spawn must not leave the worker marked as started; otherwise the second start below
  // would do nothing.
  copilot().start_concepts_worker();
  runtime.refuse = false;
  // The worker now counts as spawned, but its loop never runs. Each concepts_round call is then
  // the only one, and the test decides when it happens.
  runtime.hold = true;  // the loop is driven by hand below
  copilot().start_concepts_worker();
  runtime.hold = false;
  const std::string log = debug_log();
  EXPECT_NE(log.find("[copilot-ai] concepts worker could not be started"), std::string::npos);
  EXPECT_NE(log.find("[copilot-ai] concepts worker spawned"), std::string::npos);

  // 24 words: nothing is asked.
  copilot().push_interview_transcript("We moved the monolith to Kubernetes last year and the hardest part was the observability "
                            "story for every team that owned a service today");
  // Blank text adds no words, so the count stays at 24, one below the 25 that allow a request.
  copilot().push_interview_transcript("   ");
  ASSERT_EQ(copilot().concepts_new_words(), 24u);
  copilot().concepts_round();
  EXPECT_EQ(calls_to("/api/interview/concepts").size(), 0u);
  // The 25th word. The very next round sends the request, since no earlier one makes it wait.
  copilot().push_interview_transcript("Observability");
  copilot().concepts_round();
  auto calls = calls_to("/api/interview/concepts");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"]["known_terms"], json::array());
  EXPECT_EQ(calls[0]["body"]["job_description"], "Platform team");
  ASSERT_TRUE(recorder.wait_for("interview-concepts-update"));
  auto update = recorder.all().back().payload;
  ASSERT_EQ(update["concepts"].size(), 2u);
  EXPECT_EQ(update["concepts"][0]["term"], "Kubernetes");
  EXPECT_EQ(update["suggestedQuestions"].size(), 2u);
  // A request that succeeds uses up the counted words, so the next one needs 25 new ones.
  EXPECT_EQ(copilot().concepts_new_words(), 0u);

  // Enough words again, but 13 s have not passed.
  copilot().push_interview_transcript("Then we adopted distributed tracing with sampling across twenty five services and "
                            "retention policies per environment to keep the costs within budget over time today");
  // 12.9 s after the first request the words would suffice but the time does not; the 100 ms added
  // below complete the 13 s.
  runtime.advance(12'900ms);
  copilot().concepts_round();
  EXPECT_EQ(calls_to("/api/interview/concepts").size(), 1u);
  // A failing request backs off: 43 s from its start.
  script("/api/interview/concepts", json::array({{{"status", 500}}}));
  runtime.advance(100ms);
  copilot().concepts_round();
  EXPECT_EQ(calls_to("/api/interview/concepts").size(), 2u);
  EXPECT_NE(debug_log().find("[copilot-ai] concepts fetch failed: concepts error: 500 Internal Server Error \u2014 "
                             "backing off 30s"),
            std::string::npos);
  // The wait after a failure is the usual 13 s plus 30 s of back-off, 43 s in all, counted from
  // the start of the failed request. 42.9 s is therefore still too early.
  runtime.advance(42'900ms);
  copilot().concepts_round();
  EXPECT_EQ(calls_to("/api/interview/concepts").size(), 2u);
  runtime.advance(100ms);
  recorder.clear();
  // No transcript has been added since the failure, so this request shows that a failed one leaves
  // the counted words in place.
  copilot().concepts_round();
  calls = calls_to("/api/interview/concepts");
  ASSERT_EQ(calls.size(), 3u);
  // The terms of the first successful reply are sent along, so the backend knows which ones
  // already have a card.
  EXPECT_EQ(calls[2]["body"]["known_terms"], json::array({"Kubernetes", "observability"}));
  // One success clears the back-off completely.
  EXPECT_EQ(copilot().concepts_backoff_secs(), 0u);

  // The end of the interview discards a reply and stops the rounds.
  (void)copilot().stop_interview_checked(std::nullopt);
  EXPECT_FALSE(copilot().concepts_active());
}

// ---- lifecycle ----------------------------------------------------------------

TEST_F(Copilot, StopEndsTheInterviewAndWaitsForEveryThread) {
  backend_settings settings;
  settings.base_url = standin.url();
  // A second assistant beside the fixture's, with an empty seam, so that real threads and real
  // pauses are stopped. Both send to the same recorder.
  assistant own(meeting, {}, settings);  // the product's threads, clock and sleep
  own.install_interview_for_testing(
      {"capture-9", sid, "Platform team", email, std::make_shared<std::atomic<bool>>(false)});
  own.start_concepts_worker();  // sleeps 2 s between rounds
  // One piece, then the backend holds the stream.
  script("/api/interview/ask", json::array({{{"lines", json::array({"data: {\"delta\":\"Half\"}"})}, {"holdMs", 1500}}}));
  ASSERT_TRUE(own.ask_copilot("Why Go?", "", std::nullopt, std::nullopt));
  ASSERT_TRUE(recorder.wait_for("interview-ask-chunk"));

  // The typed question waits on the backend: it is still running.
  EXPECT_GT(own.stop(100ms), 0u);
  EXPECT_FALSE(own.interview_active());
  EXPECT_EQ(own.current_interview_session_id(), "");
  // Without a limit it waits until every thread has ended, which is why the result must be 0. It
  // may be called again after a stop that ran out of time.
  EXPECT_EQ(own.stop(std::nullopt), 0u);
  EXPECT_EQ(recorder.count("interview-ask-done"), 0u) << "the end of the interview superseded it";

  // No thread starts after the stop: a typed question still gets its end.
  recorder.clear();
  // A new interview is installed so that the question is not refused for want of one; what fails
  // below is the start of a thread after the stop.
  own.install_interview_for_testing(
      {"capture-9", sid, "Platform team", email, std::make_shared<std::atomic<bool>>(false)});
  ASSERT_TRUE(own.ask_copilot("And Rust?", "", std::nullopt, std::nullopt));
  EXPECT_EQ(sequence(recorder.all()),
            (std::vector<std::string>{"interview-ask-start", "interview-ask-error=Couldn't get an answer \u2014 try again",
                                      "interview-ask-done"}));
}

TEST_F(Copilot, LifecycleChecksWithoutACapture) {
  // The missing session id is reported before the running interview is looked at; with a valid id
  // the next line reaches that second check.
  EXPECT_EQ(copilot().start_interview_session("", email, "").error().message, "Start a new authorized interview session");
  EXPECT_EQ(copilot().start_interview_session("", email, sid).error().message, "An interview is already active");
  // A stop that names another capture leaves the current interview running, so a late stop from an
  // older one cannot end it.
  EXPECT_EQ(copilot().stop_interview_checked("capture-2").error().message, "This interview has already ended");
  // Noted before the stop, which raises it by one. A typed answer that began under the old number
  // is then recognised as out of date.
  const auto asks = copilot().ask_generation();
  auto stopped = copilot().stop_interview_checked("capture-1");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->session_id, sid);
  EXPECT_FALSE(stopped->candidate_wav_path);
  // Compared as text, so the order of the fields counts too, and the missing recording is written
  // as null instead of being left out.
  EXPECT_EQ(write_interview_stop_result(*stopped),
            std::string("{\"session_id\":\"") + sid + "\",\"candidate_wav_path\":null,\"candidate_duration_secs\":null}");
  EXPECT_FALSE(copilot().interview_active());
  EXPECT_EQ(copilot().ask_generation(), asks + 1);
  EXPECT_EQ(copilot().current_interview_session_id(), "");
  EXPECT_EQ(copilot().stop_interview_checked("capture-1").error().message, "This interview has already ended");
  // Without a capture id, stopping when nothing runs succeeds with an empty result, while naming a
  // capture that has ended is an error.
  auto idle = copilot().stop_interview_checked(std::nullopt);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->session_id, "");

  recorder.clear();
  runtime.hold = true;  // a first concepts worker of the assistant would loop for ever
  // The id in capitals and braces is accepted, so the start gets as far as the capture check. By
  // then the session has been announced and the concept cards are active, but no interview is
  // installed.
  EXPECT_EQ(copilot().start_interview_session("jd", email, "{0F8E2C7A-1B3D-4E5F-8A9B-0C1D2E3F4A5B}").error().message,
            "Meeting capture is not active");
  EXPECT_EQ(sequence(recorder.all()), std::vector<std::string>{"interview-session-started"});
  EXPECT_TRUE(copilot().concepts_active());
  EXPECT_FALSE(copilot().interview_active());
}

TEST_F(Copilot, CommandsAnswerFromThePages) {
  const qbk::bridge::command_dispatcher commands(interview_commands(copilot()));
  auto call = [&commands](std::string_view window, std::string_view name, const json& args = json::object()) {
    return qbk::test::call(commands, window, name, args);
  };
  EXPECT_EQ(call("overlay", "force_interview_answer").error, "This action is not available from this window.");
  // A numbered copilot window may use the command as well: the call passes the window check and
  // fails only for want of a capture.
  EXPECT_EQ(call("copilot-2", "force_interview_answer").error, "No active capture");
  EXPECT_EQ(call("main", "ask_copilot", {{"question", " "}, {"transcriptWindow", ""}}).error, "Empty question");
  auto asked = call("copilot", "ask_copilot", {{"question", "Why Go?"}, {"transcriptWindow", ""}});
  EXPECT_TRUE(asked.ok) << asked.error;
  ASSERT_TRUE(recorder.wait_for("interview-ask-done"));
  runtime.wait_idle();
  EXPECT_EQ(call("main", "stop_interview_assist", {{"captureId", "other"}}).error, "This interview has already ended");
  auto stopped = call("main", "stop_interview_assist", {{"captureId", "capture-1"}});
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.value, (json{{"session_id", sid}, {"candidate_wav_path", nullptr}, {"candidate_duration_secs", nullptr}}));
  EXPECT_EQ(call("main", "start_interview_assist", {{"jobDescription", ""}, {"email", email}, {"sessionId", "x"}}).error,
            "Start a new authorized interview session");
  // The same command now gives a different reason: the interview is looked up before the capture,
  // and it has been stopped above.
  EXPECT_EQ(call("copilot", "force_interview_answer").error, "No active interview session");
}

TEST_F(Copilot, CaptureFailureEndsTheInterview) {
  copilot().stop_interview_on_capture_failure();
  // The stop does not run inside the call that reports the failure, so the test waits for it
  // before looking at the state.
  copilot().wait_for_capture_failure_stops();
  runtime.wait_idle();
  EXPECT_EQ(copilot().current_interview_session_id(), "");
  EXPECT_FALSE(copilot().interview_active());
  EXPECT_EQ(copilot().stop_interview_checked("capture-1").error().message, "This interview has already ended");
}

TEST_F(Copilot, VoiceActivityCutsAnUtteranceAndAnswersIt) {
  auto buffer = std::make_shared<qbk::meeting::live_sample_buffer>(qbk::interview::force_window_samples);
  // 0.1 s of samples that switch between +3000 and -3000, loud enough to count as speech.
  for (int i = 0; i < 1600; ++i) buffer->push(static_cast<std::int16_t>(i % 2 ? 3000 : -3000));
  transcript_next("Could you walk me through your last project?");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Kept outside the block so that the assertion runs after the listening thread has been stopped
  // and joined.
  bool answered = false;
  {
    // The loop runs until its flag is set. It also transcribes and answers the utterance it cuts,
    // which is how the answer's end can be awaited below.
    std::jthread vad([&] { copilot().run_interview_vad(buffer, stop, "Platform team", email, sid); });
    // 4 s of silence once the speech has been heard, in whatever steps it is read.
    const bool heard = qbk::test::wait_until(
        [&] { return debug_log().find("[interview] speech started, rms=") != std::string::npos; }, 10s);
    if (heard) {
      // The silence follows only once speech has been heard, so the loop cannot read both as one
      // mostly silent stretch.
      for (int i = 0; i < 64000; ++i) buffer->push(0);
      answered = recorder.wait_for("interview-answer-done");
    }
    // The thread ends at its flag, before it is joined here.
    stop->store(true);
    EXPECT_TRUE(heard) << "no speech was heard";
  }
  ASSERT_TRUE(answered);
  const std::string log = debug_log();
  EXPECT_NE(log.find("[interview] speech started, rms="), std::string::npos);
  // 1600 samples of speech and 64000 of silence make 65600, at 16000 a second 4.10 s: the silence
  // that ends an utterance stays part of it.
  EXPECT_NE(log.find("[interview] question_end samples=65600 (~4.10s)"), std::string::npos);
  EXPECT_EQ(recorder.all().front().name, "interview-status");
  // One stretch of speech gives one question; the silence after it must not be cut into another.
  EXPECT_EQ(recorder.count("interview-question-detected"), 1u);
}

}  // namespace
