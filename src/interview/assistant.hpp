// The interview copilot's one owner: the interview session and its live
// speech session, the question fragments and the pending clarification, the
// answer and typed-question histories, the concept cards' state and worker,
// the generations that let newer work cancel older work, the backend
// settings in force and every thread the copilot starts.
//
// The program makes one (src/app) and gives it to interview_commands and
// connect_interview (commands.hpp); tests make their own, with a runtime
// seam and backend settings of theirs.
// Its threads all go through spawn_worker, which counts them: stop (and the
// destructor) ends the interview, stops the concepts worker and waits for them.
//
// Idle -> start_interview_session -> Active -> end of the session -> Idle.
// An Active interview has one interview_session as the current one, one
// voice-activity thread and, with the hybrid engine, one live speech session.
//
// The state is kept in parts that each own their lock, and no lock is held
// across I/O, an event or a call into another part:
//   workers_    the threads (common/counted_threads.hpp)
//   slot_       the current interview and the claim a start or stop holds
//               across its I/O (lifecycle.hpp)
//   live_       the live engine's session and sender (live_link.hpp)
//   concepts_   the concept cards' lines, terms and last request (concepts.hpp)
//   questions_  the question fragments and the pending clarification
//               (questions.hpp)
//   history_, ask_history_  the answer and typed-question pairs (answers.hpp)
// The locks are annotated (common/locks.hpp) and checked by clang's
// thread-safety analysis in the test command.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/counted_threads.hpp"
#include "common/locks.hpp"
#include "common/result.hpp"
#include "interview/answers.hpp"
#include "interview/backend_calls.hpp"
#include "interview/concepts.hpp"
#include "interview/lifecycle.hpp"
#include "interview/live_engine.hpp"
#include "interview/live_link.hpp"
#include "interview/questions.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "interview/utterance.hpp"
#include "meeting/capture.hpp"
#include "meeting/live_samples.hpp"

namespace qbk::interview {

class assistant {
 public:
  // `meeting`: the recorder whose capture the interview listens to; it
  // outlives the assistant. `backend`: where the calls go (none: the
  // endpoint settings, read at each call).
  explicit assistant(meeting::recorder& meeting, runtime_seam seam = {},
                     std::optional<backend_settings> backend = std::nullopt);
  // stop() without a bound.
  ~assistant();
  assistant(const assistant&) = delete;
  assistant& operator=(const assistant&) = delete;

  // Exit thread (the start-up thread), once no command and no hotkey can
  // reach the copilot any more. No new thread starts after it; ends the
  // running interview, wakes the concepts worker and the voice-activity
  // thread from their sleeps, and waits up to `grace` (none: for ever) for
  // every thread started. Returns how many still run (a backend call blocks
  // at most its time-out).
  std::size_t stop(std::optional<std::chrono::milliseconds> grace);

  // ---- the session (session.cpp) -------------------------------------------

  // Blocking worker. Failures: "Interview state unavailable", "Start a new
  // authorized interview session", "An interview is already active",
  // foreign_capture_text (checked before anything changes), "Meeting
  // capture is not active", "Meeting microphone is not ready. Restart the
  // capture.", the microphone's stored error, "Capture stopped during interview
  // startup", "Interview startup worker failed: could not start the
  // voice-activity thread" (the start is then undone by the end steps).
  result<void> start_interview_session(const std::string& job_description, const std::string& email,
                                       const std::string& session_id);

  // Blocking worker. Failures: "Interview state unavailable", "This interview
  // has already ended" (a capture id that is not the current interview's).
  result<interview_stop_result> stop_interview_checked(const std::optional<std::string>& capture_id);

  // any thread, returns at once: ends the current interview on a thread of its
  // own (the meeting capture's failure path).
  void stop_interview_on_capture_failure();
  // any thread: waits until the threads started by stop_interview_on_capture_failure
  // have finished.
  void wait_for_capture_failure_stops();

  // any thread.
  bool interview_active() const { return slot_.active(); }
  std::string current_interview_session_id() const;
  std::optional<interview_context> current_interview_context() const;
  std::optional<live_stt_sender> live_stt_sender_copy() const;

  // Waits for the live engine's next transcript, or for its transcript so
  // far; nothing without a live session.
  std::optional<std::string> take_live_transcript();   // up to 1.2 s
  std::optional<std::string> flush_live_transcript();  // up to 0.4 s

  // Start-up thread. An empty starter restores the built-in one, which fails
  // with live_engine_missing_text.
  void set_live_stt_starter(live_stt_starter starter);
  // any thread.
  result<std::unique_ptr<live_stt_session>> start_live_stt_session(const std::string& email,
                                                                   const std::string& token,
                                                                   const std::string& session_id);

  // Tests only: makes `s` the current interview with the flags of a fresh
  // start (steps after the capture checks), without a capture or a listener.
  void install_interview_for_testing(interview_session s);

  // ---- answers (answers.cpp) -----------------------------------------------

  // any thread; blocks for the request. Sends "interview-answer-chunk" itself
  // and appends a non-empty, still current answer to the answer history (a
  // cut-off one is not kept).
  call_outcome request_interview_answer(const answer_request& r);

  // Utterance threads: answers the question (and every follow-up queued while
  // it runs), or queues it when another answer owns the pipeline.
  void auto_answer(const std::string& question, const std::string& about_me, const std::string& resume,
                   const std::string& job_description, const std::string& email, bool from_fragments,
                   const std::string& session_id);

  // any thread.
  void clear_answer_history();
  std::vector<qa_pair> answer_history_copy() const;
  bool answer_in_flight() const { return answer_in_flight_.load(); }
  bool answer_follow_up_pending() const { return answer_follow_up_pending_.load(); }

  // ---- typed questions (ask.cpp) -------------------------------------------

  // Command thread. Failures: "Empty question", "Not logged in", "Start an
  // interview before asking the interview copilot".
  result<void> ask_copilot(const std::string& question, const std::string& transcript_window,
                           const std::optional<std::string>& mode, const std::optional<std::string>& meeting_context);
  // any thread.
  void clear_ask_history();
  std::vector<qa_pair> ask_history_copy() const;
  std::uint64_t ask_generation() const { return ask_generation_.load(); }

  // ---- concept cards (concepts.cpp) ----------------------------------------

  // any thread. Resets the per-interview concept state (and the typed-question
  // history) and makes sure the worker runs. Never fails.
  void start_concepts_worker();
  // any thread. One interview transcript line.
  void push_interview_transcript(std::string_view text);
  // One round of the worker loop after its sleep (worker thread; tests call it).
  void concepts_round();
  // any thread: for checks.
  bool concepts_active() const { return concepts_active_.load(); }
  std::uint64_t concepts_new_words() const { return concepts_new_words_.load(); }
  std::uint64_t concepts_backoff_secs() const { return concepts_backoff_secs_.load(); }

  // ---- question fragments and the pending clarification (questions.cpp) ----
  // any thread; none fails.

  // Adds the trimmed utterance (when not empty) and returns every fragment
  // joined with one blank. A gap of 21 whole seconds or more since the previous
  // call starts a new list; the time is refreshed also for an empty text.
  std::string append_question_fragment(std::string_view text);
  // The fragments joined, or nothing when that is empty; clears them and the time.
  std::optional<std::string> take_question_fragments();
  // Makes the trimmed text the only fragment (an empty text changes nothing).
  void replace_question_fragments(std::string_view text);
  void clear_question_fragments();

  void set_pending_clarification(std::string_view text);
  void clear_pending_clarification();
  clarification_outcome resolve_pending_clarification(std::string_view reply);

  // ---- utterances (utterance.cpp, vad.cpp) ---------------------------------

  // The utterance worker's body.
  void process_interview_utterance(utterance_job job);

  // any thread; blocks up to 15 s. The trimmed text, or "session-expired",
  // "transcription request failed: ", "transcription error: {status} {reason}",
  // "transcription parse error: " + detail.
  result<std::string> transcribe_interview_audio(const std::vector<std::uint8_t>& wav, const std::string& email,
                                                 const std::string& token);

  // The voice-activity thread's body; returns once `stop` is set (an utterance
  // being collected is then dropped). Starts one utterance worker per utterance.
  void run_interview_vad(std::shared_ptr<meeting::live_sample_buffer> samples,
                         std::shared_ptr<std::atomic<bool>> stop, std::string job_description, std::string email,
                         std::string session_id);

  // ---- forced answers (force.cpp) ------------------------------------------

  // Command thread or the hotkey's own thread. Failures: "No active interview
  // session", "No active capture", "Not enough audio captured yet", "Could not
  // start the answer worker".
  result<void> start_force_answer();
  // start_force_answer with the sample buffer given (nullptr: no capture runs).
  result<void> start_force_answer_from(std::shared_ptr<meeting::live_sample_buffer> buffer);
  // The hotkey's event thread; returns at once: start_force_answer on a
  // worker of its own (counted as every worker), its failure only logged.
  void force_interview_answer_hotkey();

  // ---- backend calls (backend_calls.cpp) -----------------------------------

  // any thread: a copy of the settings in force.
  backend_settings current_backend_settings() const;
  // any thread: the settings every later call uses.
  void set_backend_settings(backend_settings s);
  // any thread; blocks for the whole exchange.
  call_outcome run_streamed_call(const streamed_call& call);
  // any thread; blocks for the whole exchange. The request sent to the base
  // URL in force, its reply read whole. Failures as backend::send says.
  result<backend::reply> send_to_backend(backend::request r);

  // ---- threads, clock and sleep (assistant.cpp) ----------------------------

  // any thread. Starts `work` on a thread of its own, counted until it ends;
  // false when the thread could not be created or stop() has begun.
  bool spawn_worker(std::function<void()> work);
  clock_point now() const;
  // Returns early once stop() has begun (with the product's sleep).
  void sleep_for(std::chrono::milliseconds d);
  // any thread: whether stop() has begun.
  bool closing() const { return workers_.stopping(); }

 private:
  struct ask_job;
  struct force_answer_job;

  interview_stop_result end_interview_session();  // caller holds the slot's claim
  void concepts_worker_loop();
  call_outcome ask_interview_backend(const ask_job& job);
  result<std::string> ask_meeting_backend(const ask_job& job);
  void report_failure(const ask_job& job, const std::string& error);
  void ask_copilot_worker(const ask_job& job);
  void force_answer_worker(const force_answer_job& job);
  void end_listening();
  result<std::string> upload(const utterance_job& job);

  meeting::recorder& meeting_;
  runtime_seam seam_;
  // Every thread the copilot starts.
  common::counted_threads workers_;

  mutable qbk::mutex settings_mutex_;
  std::optional<backend_settings> settings_override_ QBK_GUARDED_BY(settings_mutex_);

  interview_slot slot_;
  live_link live_;

  // The stops started by stop_interview_on_capture_failure still running.
  qbk::mutex failure_stops_mutex_;
  std::condition_variable failure_stops_cv_;
  int failure_stops_running_ QBK_GUARDED_BY(failure_stops_mutex_) = 0;

  // Newer work cancels older work: each is advanced when work starts and at
  // every interview start and end; work compares its own value between
  // stream lines and before each event.
  std::atomic<std::uint64_t> answer_generation_{0};
  std::atomic<bool> answer_in_flight_{false};
  std::atomic<bool> answer_follow_up_pending_{false};
  std::atomic<std::uint64_t> ask_generation_{0};

  qa_history history_{8};      // the automatic answers
  qa_history ask_history_{6};  // the typed questions

  std::atomic<bool> concepts_active_{false};
  std::atomic<std::uint64_t> concepts_generation_{0};
  std::atomic<std::uint64_t> concepts_new_words_{0};
  std::atomic<std::uint64_t> concepts_backoff_secs_{0};
  std::atomic<bool> concepts_worker_started_{false};
  concept_state concepts_;

  question_buffer questions_;
};

}  // namespace qbk::interview
