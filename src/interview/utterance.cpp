/*
 * Turns one recorded utterance into text and decides what the copilot does with it. The text comes
 * from a live transcript or from posting the audio as WAV to the backend; empty texts and
 * recogniser fillers are dropped. What remains is shown to the page, stored, and then treated as a
 * clarification request, a reply to a pending one, or a piece of a question. The pending
 * clarification and the question fragments outlive a single job, so utterances depend on the order
 * they are processed in. Paths that do not answer put the status back to "listening", unless the
 * session has changed.
 */
#include "interview/utterance.hpp"

#include "interview/assistant.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "common/record.hpp"
#include "interview/answers.hpp"
#include "interview/backend_calls.hpp"
#include "interview/concepts.hpp"
#include "interview/questions.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "interview/text_rules.hpp"
#include "interview/vad.hpp"

namespace qbk::interview {
namespace {

using common::log_line;
using nlohmann::json;

// The result is dropped on purpose: an event that cannot be delivered does not stop the utterance.
void emit(std::string_view name, const json& payload) { (void)bridge::emit_event(name, payload); }
void status(std::string_view s) { emit("interview-status", std::string(s)); }

}  // namespace

// Folds an encoding failure into the result, so the hybrid fallback reports it through the same
// error path as a failed request.
result<std::string> assistant::upload(const utterance_job& job) {
  auto wav = encode_wav(job.samples);
  if (!wav) return fail("interview", "encode_wav error: " + wav.error().message);
  return transcribe_interview_audio(*wav, job.email, load_access_token());
}

// Returns the trimmed transcript, or an error whose text names the stage that failed. Success with
// an empty text is possible and means there was nothing to use.
result<std::string> assistant::transcribe_interview_audio(const std::vector<std::uint8_t>& wav, const std::string& email,
                                               const std::string& token) {
  const clock_point started = now();
  backend::request req =
      backend_post("/api/transcribe", {email, token}, current_backend_settings().transcribe_timeout);
  req.headers = {{"X-Style", "spoken"}, {"X-Translate", "false"}, {"Content-Type", "audio/wav"}};
  req.body = wav;
  auto sent = send_to_backend(std::move(req));
  if (!sent) {
    // Kept apart from the other send failures, whose messages get a prefix, so that a caller can
    // recognise an expired session by its text.
    if (backend::kind_of(sent.error()) == backend::failure_kind::session_expired) {
      return fail("interview", backend::session_expired_text);
    }
    return fail("interview", "transcription request failed: " + sent.error().message);
  }
  // The status is checked before the body, so a refused request is reported by its status even if
  // its body is incomplete.
  if (!sent->ok()) {
    return fail("interview", "transcription error: " + status_with_reason(sent->status));
  }
  if (!sent->body_complete) return fail("interview", "transcription parse error: the reply was cut short");
  auto parsed = common::read_json_text<json>(sent->body);
  if (!parsed) return fail("interview", "transcription parse error: " + parsed.error().message);
  std::string text;
  // A reply that is not an object, or has no string "text", leaves the text empty instead of
  // failing.
  if (parsed->is_object()) {
    if (auto it = parsed->find("text"); it != parsed->end() && it->is_string()) text = trim_text(it->get<std::string>());
  }
  log_line(fmt::format("[interview] transcribe bytes={} elapsed_ms={} chars={} text={}", wav.size(),
                       std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count(), text.size(),
                       log_quoted(text)));
  return text;
}

void assistant::process_interview_utterance(utterance_job job) {
  // The job may belong to a session that has since ended or been replaced. Returning without a
  // status event leaves the current session's display alone.
  if (current_interview_session_id() != job.session_id) return;
  status("transcribing");
  result<std::string> outcome;
  if (job.hybrid) {
    // When no live transcript is available, the same samples are uploaded instead, so the
    // utterance is not lost.
    if (auto live = take_live_transcript()) {
      outcome = *live;
    } else {
      log_line("[interview] hybrid transcript empty/timeout, falling back to Whisper");
      outcome = upload(job);
    }
  } else {
    auto wav = encode_wav(job.samples);
    if (!wav) {
      log_line("[interview] encode_wav error: " + wav.error().message);
      status("listening");
      return;
    }
    outcome = transcribe_interview_audio(*wav, job.email, load_access_token());
  }
  // Checked again because transcription takes time and the session can change meanwhile; a late
  // result must not reach another session's transcript or answers.
  if (current_interview_session_id() != job.session_id) return;
  if (!outcome) {
    if (outcome.error().message == "session-expired") {
      log_line("[interview] transcribe 401 \u2014 session expired, signalling frontend");
      emit("interview-session-expired", nullptr);
    } else {
      log_line("[interview] transcription error: " + outcome.error().message);
    }
    status("listening");
    return;
  }
  const std::string text = *outcome;
  if (text.empty()) {
    status("listening");
    return;
  }
  // Filtered before the text is emitted or stored, so fillers reach neither the page nor the
  // question fragments.
  if (is_whisper_hallucination(text)) {
    log_line("[interview] dropped Whisper hallucination: " + log_quoted(text));
    status("listening");
    return;
  }
  emit("interview-transcript-chunk", text);
  push_interview_transcript(text);
  // Tested before pending clarifications are resolved, so a new request for clarification is not
  // mistaken for the reply to an earlier one.
  if (is_clarification_request(text)) {
    log_line("[interview] clarification detected, skipping answer: " + log_quoted(text));
    set_pending_clarification(text);
    clear_question_fragments();
    emit("interview-clarification-detected", text);
    status("listening");
    return;
  }
  const clarification_outcome c = resolve_pending_clarification(text);
  switch (c.what) {
    case clarification_outcome::no_clarification: {
      const std::string joined = append_question_fragment(text);
      // Detection runs on the joined fragments, so a question split by a pause is still found: "In
      // your last job" followed by "what went well?" ends in a question mark once joined.
      const bool question = detect_question(joined);
      log_line(fmt::format("[interview] is_question={} full_q={}", question, log_quoted(joined)));
      if (question) {
        auto_answer(joined, job.about_me, job.resume, job.job_description, job.email, true, job.session_id);
      } else {
        status("listening");
      }
      return;
    }
    case clarification_outcome::still_pending:
      log_line("[interview] pending clarification, waiting for confirmation/correction: " + log_quoted(text));
      status("listening");
      return;
    case clarification_outcome::resolved:
      log_line("[interview] clarification resolved, answering: " + log_quoted(c.prompt));
      // The prompt replaces the earlier fragments, which are cleared so that they do not run into
      // the next question. It is answered without a question test, since the clarification has
      // already settled what is being asked.
      clear_question_fragments();
      auto_answer(c.prompt, job.about_me, job.resume, job.job_description, job.email, false, job.session_id);
      return;
  }
}

}  // namespace qbk::interview
