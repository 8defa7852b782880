/*
 * Carries a typed question from its checks to a worker thread and reports progress to the windows
 * as events. ask_copilot validates, takes a new number from ask_generation_, sends the start event
 * and spawns ask_copilot_worker, which calls the interview or the meeting service with its own
 * copy of the ask_job. That number is how older jobs are dropped: a job compares it before it
 * sends a chunk, error or done event and before it adds to ask_history_. A job that is still
 * current ends with interview-ask-done after an answer, a cut-off or a failure.
 */
#include "interview/ask.hpp"

#include "interview/assistant.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "common/record.hpp"
#include "config/config.hpp"
#include "interview/backend_calls.hpp"
#include "interview/concepts.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "interview/text_rules.hpp"

namespace qbk::interview {

namespace {

using common::log_line;
using nlohmann::json;

}  // namespace

// Values fixed when the question is asked and copied into the worker's lambda. The profile, e-mail
// and token are not among them: the worker reads those from the config when it runs.
struct assistant::ask_job {
  std::string question;
  std::string transcript_window;
  std::string session_id;
  std::optional<std::string> meeting_context;
  std::uint64_t generation = 0;
  // concepts_generation_ at the time of asking; if it has moved by the end, the pair stays out of
  // the history.
  std::uint64_t concepts_generation = 0;
  bool meeting_mode = false;
};

namespace {

// Payloads convert implicitly: a std::string becomes a JSON string, nullptr becomes JSON null.
void emit(std::string_view name, const json& payload) { (void)bridge::emit_event(name, payload); }

}  // namespace

call_outcome assistant::ask_interview_backend(const ask_job& job) {
  const config::Config cfg = config::read_config();
  auto ctx = current_interview_context();
  // The interview may have ended or changed before this thread ran; the id check keeps the
  // question from going out with another interview's job description.
  if (!ctx || ctx->session_id != job.session_id) return superseded_call();
  const std::string language = answer_language(cfg.interview_answer_language);
  // Holds finished questions only: a pair is added after its answer, so the question being asked
  // travels in its own field.
  const std::vector<qa_pair> pairs = ask_history_copy();
  streamed_call call = session_streamed_call(
      "ask", "/api/interview/ask", {cfg.last_email, cfg.saved_access_token}, job.session_id,
      ask_body(cfg.interview_profile.about_me, cfg.last_company, pairs, ctx->job_description, language, job.question,
               cfg.interview_profile.resume, job.transcript_window));
  call.timeout = current_backend_settings().ask_timeout;
  const std::uint64_t g = job.generation;
  // The generation is captured by value, so a later question makes this false for the rest of the
  // call.
  call.current = [this, g] { return ask_generation_.load() == g; };
  // Currency is then checked only before a piece is handed on. A stale call can therefore still
  // end as failed or cut off, and the worker's own generation checks keep that from the windows.
  call.check_every_step = false;
  call.on_piece = [](const std::string& piece) { emit("interview-ask-chunk", piece); };
  const clock_point started = now();
  log_line(fmt::format("[copilot-ai] ask request start history_pairs={} window_chars={} question_chars={}",
                       pairs.size(), job.transcript_window.size(), job.question.size()));
  call_outcome out = run_streamed_call(call);
  if (out.what == call_outcome::answered) {
    // Both sizes are bytes, so "é" counts as 2; a streamed answer is measured before trimming.
    log_line(fmt::format("[copilot-ai] ask done total_ms={} chars={}",
                         std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count(),
                         out.streamed ? out.raw_bytes : out.text.size()));
  }
  return out;
}

result<std::string> assistant::ask_meeting_backend(const ask_job& job) {
  const config::Config cfg = config::read_config();
  const std::string body = meeting_ask_body(cfg.interview_profile.about_me, job.meeting_context.value_or(""),
                                            job.question, job.transcript_window);
  backend::request req = backend_post("/api/meeting/answer", {cfg.last_email, cfg.saved_access_token},
                                      current_backend_settings().meeting_timeout);
  req.session_expiry = false;  // a 401 is reported with its status like any other refusal
  req.headers = {{"Content-Type", "application/json"}};
  req.set_body(body);
  auto sent = send_to_backend(std::move(req));
  if (!sent) return fail("interview", "Meeting request failed: " + sent.error().message);
  if (!sent->ok()) {
    return fail("interview", "Meeting answer service returned " + status_with_reason(sent->status));
  }
  // Tested before parsing, so a reply cut short gets its own message instead of a JSON syntax
  // error.
  if (!sent->body_complete) return fail("interview", "error decoding response body: the reply was cut short");
  auto parsed = common::read_json_text<json>(sent->body);
  if (!parsed) return fail("interview", "error decoding response body: " + parsed.error().message);
  // Stays empty when the reply is no object, or when "answer" is missing, not a string or only
  // blanks; all of these end in the same failure below.
  std::string answer;
  if (parsed->is_object()) {
    if (auto it = parsed->find("answer"); it != parsed->end() && it->is_string()) answer = trim_text(it->get<std::string>());
  }
  if (answer.empty()) return fail("interview", "Meeting answer was empty");
  return answer;
}

// Logs the detailed error even for a stale job, but the windows get one of two fixed texts, and
// only while the job is current.
void assistant::report_failure(const ask_job& job, const std::string& error) {
  log_line("[copilot-ai] ask error: " + error);
  if (ask_generation_.load() != job.generation) return;
  // Exact match on the whole text. The meeting path's errors all carry their own wording, so only
  // the interview path can take this branch.
  const bool expired = error == "session-expired";
  emit("interview-ask-error",
       std::string(expired ? "Session expired \u2014 please restart the session" : "Couldn't get an answer \u2014 try again"));
  emit("interview-ask-done", nullptr);
  if (expired) emit("interview-session-expired", nullptr);
}

void assistant::ask_copilot_worker(const ask_job& job) {
  std::string answer;
  if (job.meeting_mode) {
    auto r = ask_meeting_backend(job);
    if (!r) return report_failure(job, r.error().message);
    answer = *r;
    // The meeting reply comes whole, so it is sent as a single chunk.
    if (ask_generation_.load() == job.generation) emit("interview-ask-chunk", answer);
  } else {
    const call_outcome r = ask_interview_backend(job);
    if (r.what == call_outcome::superseded) {
      log_line("[copilot-ai] ask superseded by a newer question");
      // No done event here: it carries no question id, so the windows could take it for the end of
      // the newer question.
      return;
    }
    if (r.what == call_outcome::failed) return report_failure(job, r.text);
    // The pieces received are already in the windows, so this reports a cut-off rather than an
    // error, and the partial answer is not added to the history.
    if (r.what == call_outcome::cut_off) {
      log_line("[copilot-ai] ask cut off: " + r.text);
      if (ask_generation_.load() != job.generation) return;
      emit("interview-ask-cut-off", std::string(cut_off_text));
      emit("interview-ask-done", nullptr);
      return;
    }
    answer = r.text;
  }
  if (ask_generation_.load() != job.generation) return;
  // Meeting answers and empty answers are never kept, nor is an answer whose concepts generation
  // has passed, so later requests do not carry it as context.
  if (!job.meeting_mode && !answer.empty() && concepts_generation_.load() == job.concepts_generation) {
    ask_history_.add({job.question, answer});
  }
  emit("interview-ask-done", nullptr);
}

std::string ask_body(const std::string& about_me, const std::string& company, const std::vector<qa_pair>& history,
                     const std::string& job_description, const std::string& language, const std::string& question,
                     const std::string& resume, const std::string& transcript_window) {
  // Must start as an array: a default json is null, and an empty history would then be sent as
  // null instead of [].
  json h = json::array();
  for (const auto& p : history) h.push_back({{"answer", p.answer}, {"question", p.question}});
  return write_body({{"about_me", about_me},
                     {"company", company},
                     {"history", h},
                     {"job_description", job_description},
                     {"language", language},
                     {"question", question},
                     {"resume", resume},
                     {"transcript_window", transcript_window}});
}

std::string meeting_ask_body(const std::string& about_me, const std::string& meeting_context,
                             const std::string& question, const std::string& transcript_window) {
  // The transcript has no field of its own and is appended to the context. Context "Sync" with
  // window "A: hi" gives "Sync", a blank line, the heading, then "A: hi"; the heading is there
  // even when the window is empty.
  return write_body({{"about_me", about_me},
                     {"meeting_context", meeting_context + "\n\nRecent meeting transcript:\n" + transcript_window},
                     {"question", question}});
}

void assistant::clear_ask_history() { ask_history_.clear(); }

std::vector<qa_pair> assistant::ask_history_copy() const { return ask_history_.copy(); }

// Success means the question was accepted, not answered. The failures returned here come before
// the generation is advanced, so a rejected question leaves a running one undisturbed.
result<void> assistant::ask_copilot(const std::string& question, const std::string& transcript_window,
                         const std::optional<std::string>& mode, const std::optional<std::string>& meeting_context) {
  const std::string q = trim_text(question);
  if (q.empty()) return fail("interview", "Empty question");
  const config::Config cfg = config::read_config();
  if (cfg.saved_access_token.empty()) return fail("interview", "Not logged in");
  // Any other mode text, or none, means interview mode.
  const bool meeting_mode = mode && *mode == "meeting";
  if (!meeting_mode && !current_interview_context()) {
    return fail("interview", "Start an interview before asking the interview copilot");
  }
  ask_job job;
  job.question = q;
  job.transcript_window = transcript_window;
  job.session_id = current_interview_session_id();
  job.meeting_context = meeting_context;
  // fetch_add returns the old value, hence the + 1: from 4, this job gets 5, and job 4 is stale
  // from here on.
  job.generation = ask_generation_.fetch_add(1) + 1;
  job.concepts_generation = concepts_generation_.load();
  job.meeting_mode = meeting_mode;
  // Sent before the worker exists, so no chunk or done event of this question can precede its
  // start.
  emit("interview-ask-start", json{{"question", q}});
  if (!spawn_worker([this, job] { ask_copilot_worker(job); })) {
    // The window has the question's start: it must get an end too.
    report_failure(job, "could not start the ask worker thread");
  }
  return {};
}

}  // namespace qbk::interview
