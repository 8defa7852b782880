/*
 * Turns a question from a meeting into one backend request and reports the outcome as bridge
 * events. generate_meeting_answer takes the signed-in user's details from the config and hands
 * them, with the question, to a counted thread. There meeting_answer_worker makes the blocking
 * call through request_meeting_answer, which builds the JSON, sends it and reduces the reply to
 * trimmed text or an error. The functions keep no state between calls; everything they need
 * travels in their arguments.
 */
#include "meeting/answers.hpp"


#include <fmt/format.h>

#include "backend/http_status.hpp"
#include "config/config.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "meeting/names.hpp"
#include "common/record.hpp"
#include "bridge/events.hpp"
#include "backend/client.hpp"
#include "backend/endpoints.hpp"

namespace qbk::meeting {

using nlohmann::json;

meeting_answer_settings default_meeting_answer_settings() {
  meeting_answer_settings s;
  s.base_url = backend::endpoint_settings().backend_url;
  return s;
}

std::string meeting_answer_body(const meeting_answer_question& q, const std::string& email, const std::string& token) {
  // nlohmann's object map keeps the keys in byte order.
  const json body = {{"about_me", q.about_me.value_or("")},
                     {"email", email},
                     {"meeting_context", q.meeting_context},
                     {"objective", q.objective.value_or("")},
                     {"profession", q.profession.value_or("")},
                     {"question", q.question},
                     {"role", q.role.value_or("")},
                     {"token", token}};
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default strict handler would
  // throw on it.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

result<std::string> request_meeting_answer(const meeting_answer_question& q, const std::string& email,
                                           const std::string& token, const meeting_answer_settings& settings) {
  backend::request req;
  req.path = "/api/meeting/answer";
  req.sign_in = backend::credentials{email, token};
  req.session_expiry = false;  // a 401 is reported with its status like any other refusal
  req.total_timeout = settings.timeout;
  req.headers = {{"Content-Type", "application/json"}};
  req.set_body(meeting_answer_body(q, email, token));
  auto sent = backend::send(settings.base_url, std::move(req));
  if (!sent) return fail("meeting-answer", "Meeting answer request failed: " + sent.error().message);
  // Checked before completeness, so a refusal whose body was also cut short is still reported by
  // its status.
  if (!sent->ok()) {
    return fail("meeting-answer", "Meeting answer service returned " + backend::status_text(sent->status));
  }
  if (!sent->body_complete) return fail("meeting-answer", "error decoding response body: the reply was cut short");
  auto parsed = common::read_json_text<json>(sent->body);
  if (!parsed) return fail(parsed.error());
  // A reply that is no object, has no "answer" or holds a non-string there, such as {"answer": 5},
  // falls through to the same error as a blank answer.
  if (parsed->is_object()) {
    if (auto it = parsed->find("answer"); it != parsed->end() && it->is_string()) {
      const std::string_view trimmed = common::trim_unicode_space(it->get_ref<const std::string&>());
      // The view points into `parsed`, which ends with this function, so the text is copied out.
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return fail("meeting-answer", "Meeting answer was empty");
}

void meeting_answer_worker(const meeting_answer_question& q, const std::string& email, const std::string& token,
                           const meeting_answer_settings& settings) {
  (void)bridge::emit_event("meeting-copilot-answer-start", nullptr);
  auto answer = request_meeting_answer(q, email, token, settings);
  if (answer) {
    (void)bridge::emit_event("meeting-copilot-answer-chunk", *answer);
  } else {
    common::log_line("[meeting-copilot] " + answer.error().message);
    (void)bridge::emit_event("meeting-copilot-answer-error", answer.error().message);
  }
  (void)bridge::emit_event("meeting-copilot-answer-done", nullptr);
}

result<void> generate_meeting_answer(common::counted_threads& threads, meeting_answer_question q,
                                     const meeting_answer_settings& settings) {
  const config::Config cfg = config::read_config();
  if (cfg.saved_access_token.empty()) return fail("meeting-answer", "Not logged in");
  // The lambda owns copies of everything, since the worker can outlive this call and the caller's
  // settings.
  if (!threads.spawn([q = std::move(q), email = cfg.last_email, token = cfg.saved_access_token, settings] {
        meeting_answer_worker(q, email, token, settings);
      })) {
    return fail("meeting-answer", "Could not start the answer worker");
  }
  // Success means only that the worker was started; a failed request shows up later as an event.
  return {};
}

}  // namespace qbk::meeting
