/*
 * Asks the backend for interview answers and streams them to the page. auto_answer takes
 * answer_in_flight_, runs request_interview_answer, and after a complete answer looks for
 * questions queued meanwhile. A question that finds the flag taken leaves its text in the question
 * fragments and sets answer_follow_up_pending_. Each automatic request draws a number from
 * answer_generation_; once the counter has moved on, the older request is reported as superseded.
 * Complete, non-empty answers go into history_, which is sent along with later requests.
 */
#include "interview/answers.hpp"

#include "interview/assistant.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "interview/questions.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "interview/text_rules.hpp"

namespace qbk::interview {
namespace {

using nlohmann::json;
using common::log_line;

constexpr std::size_t project_context_chars = 68000;

std::int64_t ms_between(clock_point t, clock_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
}

void emit(std::string_view name, const json& payload) { (void)bridge::emit_event(name, payload); }
void status(std::string_view s) { emit("interview-status", std::string(s)); }

}  // namespace

void qa_history::add(qa_pair p) {
  mutex_lock lock(m_);
  // The oldest pairs sit at the front, so trimming after the append keeps the newest keep_ of
  // them.
  pairs_.push_back(std::move(p));
  while (pairs_.size() > keep_) pairs_.erase(pairs_.begin());
}

// Returned by value so that a request works on a fixed snapshot and the lock is not held during
// the network call.
std::vector<qa_pair> qa_history::copy() const {
  mutex_lock lock(m_);
  return pairs_;
}

void qa_history::clear() {
  mutex_lock lock(m_);
  pairs_.clear();
}

std::string answer_language(std::string_view setting) { return normalize_text(setting) == "es" ? "es" : "en"; }

// An unknown mode falls back to manager. The project text is filled in only for project mode, cut
// to project_context_chars.
answer_settings_view answer_settings_from(const config::Config& cfg) {
  answer_settings_view v;
  const std::string& m = cfg.interview_answer_mode;
  v.mode = (m == "project" || m == "technical" || m == "recruiter") ? m : "manager";
  v.language = answer_language(cfg.interview_answer_language);
  v.company = cfg.last_company;
  if (v.mode == "project") v.project_context = first_chars(cfg.last_project, project_context_chars);
  return v;
}

std::string answer_body(const answer_request& r, const answer_settings_view& s, const std::vector<qa_pair>& pairs) {
  json h = json::array();
  for (const auto& p : pairs) h.push_back({{"answer", p.answer}, {"question", p.question}});
  return write_body({{"about_me", r.about_me},
                     {"company", s.company},
                     {"history", h},
                     {"job_description", r.job_description},
                     {"language", s.language},
                     {"mode", s.mode},
                     {"project_context", s.project_context},
                     {"question", r.question},
                     {"resume", r.resume}});
}

void assistant::clear_answer_history() { history_.clear(); }

std::vector<qa_pair> assistant::answer_history_copy() const { return history_.copy(); }

call_outcome assistant::request_interview_answer(const answer_request& r) {
  if (current_interview_session_id() != r.session_id) return superseded_call();
  const std::vector<qa_pair> pairs = history_.copy();
  const answer_settings_view s = answer_settings_from(config::read_config());
  const clock_point started = now();
  log_line(fmt::format(
      "[interview] answer request start mode={} lang={} history_pairs={} about_chars={} resume_chars={} jd_chars={} "
      "company_chars={} project_chars={}",
      s.mode, s.language, pairs.size(), r.about_me.size(), r.resume.size(), r.job_description.size(),
      s.company.size(), s.project_context.size()));

  streamed_call call = session_streamed_call("answer", "/api/interview/answer", {r.email, r.token}, r.session_id,
                                             answer_body(r, s, pairs));
  call.timeout = current_backend_settings().answer_timeout;
  const std::uint64_t g = r.generation;
  // g is captured by value: the call counts as current only while answer_generation_ still equals
  // the number it started with.
  call.current = [this, g] { return answer_generation_.load() == g; };
  call.check_every_step = true;
  call.on_piece = [](const std::string& piece) { emit("interview-answer-chunk", piece); };
  call.on_first_piece = [this, started] {
    log_line(fmt::format("[interview] answer ttft_ms={}", ms_between(started, now())));
  };
  call_outcome out = run_streamed_call(call);
  // A cut-off answer is not kept in the history: the next request would
  // give the backend half an answer as what was said.
  if (out.what != call_outcome::answered) return out;
  if (out.streamed) {
    log_line(fmt::format("[interview] answer done total_ms={} chars={}", ms_between(started, now()), out.raw_bytes));
  } else {
    log_line(fmt::format("[interview] answer json_total_ms={} chars={}", ms_between(started, now()), out.text.size()));
  }
  // Checked again because a newer request may have started after the last piece; without this, a
  // replaced answer would enter the history.
  if (answer_generation_.load() != g) return superseded_call();
  if (!out.text.empty()) history_.add({r.question, out.text});
  return out;
}

void assistant::auto_answer(const std::string& question, const std::string& about_me, const std::string& resume,
                 const std::string& job_description, const std::string& email, bool from_fragments,
                 const std::string& session_id) {
  if (current_interview_session_id() != session_id) return;
  bool expected = false;
  // The exchange lets just one caller through: of two threads arriving together, the second sees
  // true and queues its question.
  if (!answer_in_flight_.compare_exchange_strong(expected, true)) {
    // The queue is the fragment store itself: a question from elsewhere is put there first. The
    // text goes in before the pending flag is set, so that the loop which sees the flag can find
    // it.
    if (!from_fragments) replace_question_fragments(question);
    answer_follow_up_pending_.store(true);
    log_line("[interview] auto-answer queued \u2014 another answer in flight");
    status("listening");
    return;
  }
  std::string q = question;
  if (from_fragments) {
    // Stored fragments win over the argument, which remains only as the fallback.
    if (auto taken = take_question_fragments()) q = std::move(*taken);
  }
  // fetch_add returns the old value, so + 1 gives the stored one: from 4 the counter goes to 5 and
  // this request carries 5, which makes a running request numbered 4 superseded. The token stays
  // empty until it is loaded below.
  answer_request req{q, about_me, resume, job_description, email, {}, session_id, answer_generation_.fetch_add(1) + 1};
  emit("interview-answer-start", nullptr);
  emit("interview-question-detected", q);
  status("thinking");
  req.token = load_access_token();
  const call_outcome r = request_interview_answer(req);
  // No done or status event goes out here, so a replaced call does not overwrite what a newer
  // request shows on the page.
  if (r.what == call_outcome::superseded) {
    log_line("[interview] auto-answer superseded by manual trigger");
    return;
  }
  if (r.what == call_outcome::cut_off) {
    log_line("[interview] answer cut off: " + r.text);
    answer_in_flight_.store(false);
    emit("interview-answer-cut-off", std::string(cut_off_text));
    emit("interview-answer-done", nullptr);
    status("listening");
    return;
  }
  if (r.what == call_outcome::failed) {
    if (r.text == "session-expired") {
      log_line("[interview] answer 401 \u2014 session expired, signalling frontend");
      answer_in_flight_.store(false);
      emit("interview-answer-done", nullptr);
      emit("interview-session-expired", nullptr);
      status("listening");
      return;
    }
    log_line("[interview] answer error: " + r.text);
    answer_in_flight_.store(false);
    emit("interview-answer-done", nullptr);
    status("listening");
    return;
  }
  emit("interview-answer-done", nullptr);
  status("ready");

  for (;;) {
    if (current_interview_session_id() != session_id) return;
    // Reads and clears in one step, so a question queued during the next answer sets it again and
    // gets another round. Several questions queued during one answer share a single round.
    if (!answer_follow_up_pending_.exchange(false)) {
      answer_in_flight_.store(false);
      return;
    }
    auto f = take_question_fragments();
    // Nothing to answer: the flag was just cleared, so unless it is set again the next round
    // releases answer_in_flight_ and ends.
    if (!f) continue;
    log_line("[interview] answering queued follow-up: " + log_quoted(*f));
    answer_request fr{*f, about_me, resume, job_description, email, {}, session_id, answer_generation_.fetch_add(1) + 1};
    emit("interview-answer-start", nullptr);
    emit("interview-question-detected", *f);
    status("thinking");
    fr.token = load_access_token();
    const call_outcome fo = request_interview_answer(fr);
    if (fo.what == call_outcome::superseded) return;
    if (fo.what == call_outcome::cut_off) {
      log_line("[interview] queued follow-up answer cut off: " + fo.text);
      emit("interview-answer-cut-off", std::string(cut_off_text));
      emit("interview-answer-done", nullptr);
      status("listening");
      // Goes on instead of returning, still holding answer_in_flight_, so a question queued during
      // this cut-off answer is still taken up.
      continue;
    }
    if (fo.what == call_outcome::failed) {
      if (fo.text == "session-expired") {
        log_line("[interview] queued follow-up 401 \u2014 session expired, signalling frontend");
        emit("interview-answer-done", nullptr);
        emit("interview-session-expired", nullptr);
        status("listening");
        answer_in_flight_.store(false);
        return;
      }
      log_line("[interview] queued follow-up answer error: " + fo.text);
      emit("interview-answer-done", nullptr);
      status("listening");
      continue;
    }
    emit("interview-answer-done", nullptr);
    status("ready");
  }
}

}  // namespace qbk::interview
