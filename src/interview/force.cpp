/*
 * Answers on demand from the newest captured audio: it gets the text, joins it to the question
 * fragments gathered so far and requests an answer, telling the windows of each stage by events.
 * `start_force_answer_from` does the checks and copies what the run needs into a job, which
 * `force_answer_worker` then handles on a worker thread. Each run takes a new answer generation,
 * and one that learns it has been overtaken leaves without touching the in-flight flag or sending
 * a closing event, since both now belong to its successor.
 */
#include "interview/force.hpp"

#include "interview/assistant.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "interview/answers.hpp"
#include "interview/concepts.hpp"
#include "interview/questions.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "interview/text_rules.hpp"
#include "interview/utterance.hpp"
#include "interview/vad.hpp"
#include "meeting/capture.hpp"

namespace qbk::interview {
namespace {

using common::log_line;
using nlohmann::json;

constexpr std::size_t force_min_samples = 8000;    // 0.5 s

}  // namespace

// Owned copies, so a change of session or settings during the run doesn't alter them. The access
// token is left out on purpose of freshness: it is loaded anew for the transcription and again for
// the answer.
struct assistant::force_answer_job {
  std::vector<std::int16_t> samples;
  std::string email;
  std::string job_description;
  std::string session_id;
  std::string about_me;
  std::string resume;
};

namespace {

void emit(std::string_view name, const json& payload) { (void)bridge::emit_event(name, payload); }
void status(std::string_view s) { emit("interview-status", std::string(s)); }

}  // namespace

// Closes a run that ends without a whole answer. The flag is cleared before the events go out, so
// it is already down when a window reacts to them. A whole answer ends with the status "ready"
// instead and doesn't pass through here.
void assistant::end_listening() {
  answer_in_flight_.store(false);
  emit("interview-answer-done", nullptr);
  status("listening");
}

void assistant::force_answer_worker(const force_answer_job& job) {
  // `fetch_add` returns the old value, so one is added to get this run's own number: from 4 the
  // run becomes 5, and a later trigger makes the counter 6, which the comparison further down
  // notices.
  const std::uint64_t g = answer_generation_.fetch_add(1) + 1;
  answer_in_flight_.store(true);
  answer_follow_up_pending_.store(false);
  emit("interview-answer-start", nullptr);
  status("transcribing");
  result<std::string> got;
  // A live transcript is preferred, as it saves encoding the samples and a transcription request.
  // It may be an empty string, which the check for empty text ends like silence.
  if (auto live = flush_live_transcript()) {
    log_line("[interview] force-answer using live transcript (" + std::to_string(live->size()) + " chars)");
    got = *live;
  } else {
    auto wav = encode_wav(job.samples);
    if (!wav) {
      log_line("[interview] force encode_wav error: " + wav.error().message);
      end_listening();
      return;
    }
    got = transcribe_interview_audio(*wav, job.email, load_access_token());
  }
  // Both checks come before the result is looked at, so that even an error of an outdated run
  // can't clear the flag or set the status of the newer one.
  if (current_interview_session_id() != job.session_id) return;
  if (answer_generation_.load() != g) return;
  if (!got) {
    // The expiry is recognised by this exact message text. It has an event of its own, sent after
    // the answer is closed and before the status returns to listening.
    if (got.error().message == "session-expired") {
      log_line("[interview] force-transcribe 401 \u2014 session expired, signalling frontend");
      answer_in_flight_.store(false);
      emit("interview-answer-done", nullptr);
      emit("interview-session-expired", nullptr);
      status("listening");
      return;
    }
    log_line("[interview] force-transcribe error: " + got.error().message);
    end_listening();
    return;
  }
  const std::string text = *got;
  if (text.empty()) {
    end_listening();
    return;
  }
  // Dropped before the text is shown, stored for the concept cards or added to the question, so it
  // leaves no trace in any of them.
  if (is_whisper_hallucination(text)) {
    log_line("[interview] force dropped Whisper hallucination: " + log_quoted(text));
    end_listening();
    return;
  }
  emit("interview-transcript-chunk", text);
  push_interview_transcript(text);
  const std::string joined = append_question_fragment(text);
  // The question is the gathered fragments with the new text; if there is nothing to take, the
  // joined text returned by the append is used.
  const std::string q = take_question_fragments().value_or(joined);
  emit("interview-question-detected", q);
  status("thinking");
  answer_request req{q, job.about_me, job.resume, job.job_description, job.email, load_access_token(),
                     job.session_id, g};
  const call_outcome r = request_interview_answer(req);
  if (r.what == call_outcome::answered) {
    // Done only for a whole answer. The failure branches leave the fragments as they are.
    clear_question_fragments();
    answer_follow_up_pending_.store(false);
    answer_in_flight_.store(false);
    emit("interview-answer-done", nullptr);
    status("ready");
  } else if (r.what == call_outcome::superseded) {
    log_line("[interview] force-answer superseded by a newer trigger");
  } else if (r.what == call_outcome::cut_off) {
    log_line("[interview] force-answer cut off: " + r.text);
    // Pieces of the answer are already on show, so the notice goes out before the event that
    // closes the answer.
    emit("interview-answer-cut-off", std::string(cut_off_text));
    end_listening();
  } else if (r.text == "session-expired") {
    log_line("[interview] force-answer 401 \u2014 session expired, signalling frontend");
    answer_in_flight_.store(false);
    emit("interview-answer-done", nullptr);
    emit("interview-session-expired", nullptr);
    status("listening");
  } else {
    log_line("[interview] force-answer error: " + r.text);
    end_listening();
  }
}

result<void> assistant::start_force_answer() {
  // Checked before the recorder is asked, so a missing session is reported as such and not as a
  // missing capture. The next method fetches the context again because it needs its contents.
  if (!current_interview_context()) return fail("interview", "No active interview session");
  return start_force_answer_from(meeting_.live_samples_handle());
}

result<void> assistant::start_force_answer_from(std::shared_ptr<meeting::live_sample_buffer> buffer) {
  auto ctx = current_interview_context();
  if (!ctx) return fail("interview", "No active interview session");
  if (!buffer) return fail("interview", "No active capture");
  std::vector<std::int16_t> samples;
  // Copied here and not on the worker, so the audio is that of the moment of the trigger even if
  // the worker starts late. A copy of 7999 samples is refused, one of 8000 goes on.
  buffer->copy_newest(force_window_samples, samples);
  if (samples.size() < force_min_samples) return fail("interview", "Not enough audio captured yet");
  const config::Config cfg = config::read_config();
  force_answer_job job{std::move(samples), ctx->email, ctx->job_description, ctx->session_id,
                       cfg.interview_profile.about_me, cfg.interview_profile.resume};
  if (!spawn_worker([this, job = std::move(job)] { force_answer_worker(job); })) {
    return fail("interview", "Could not start the answer worker");
  }
  return {};
}

void assistant::force_interview_answer_hotkey() {
  // The start may wait (the capture lock during a capture's start, the
  // settings file): the hotkey's event thread must not, so it runs on a
  // worker the exit waits for.
  const bool started = spawn_worker([this] {
    // A hotkey has no caller waiting for a result, so a refusal ends up in the log only.
    if (auto r = start_force_answer(); !r) log_line("[interview] force_interview_answer_hotkey: " + r.error().message);
  });
  if (!started) log_line("[interview] force_interview_answer_hotkey: Could not start the answer worker");
}

}  // namespace qbk::interview
