// The interview copilot's calls to the backend, on the backend client
// (backend/client.hpp: sign-in headers, the 401 rule, streamed lines, failure
// kinds): POST, compact JSON bodies with sorted keys, one time-out for the
// whole exchange, and the reading of streamed answers (server-sent events)
// with supersession checks between lines. Each call is one exchange on the
// caller's thread.
//
// Tokens and request bodies never reach a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/client.hpp"
#include "common/result.hpp"
#include "interview/replies.hpp"

namespace qbk::interview {

// Where the calls go and how long each may take. The product's values come
// from the endpoint settings; tests point them at a loopback stand-in
// (assistant::set_backend_settings).
struct backend_settings {
  std::string base_url;
  std::chrono::milliseconds answer_timeout{30'000};
  std::chrono::milliseconds ask_timeout{60'000};
  std::chrono::milliseconds meeting_timeout{45'000};
  std::chrono::milliseconds concepts_timeout{20'000};
  std::chrono::milliseconds transcribe_timeout{15'000};
};

// pure. Compact JSON text (keys sorted at every level, invalid UTF-8 replaced).
std::string write_body(const nlohmann::json& body);

// The outcome of a streamed call. Supersession is its own kind so that no
// backend text (an `error` of "superseded" included) can pass for it. A
// stream that stops after some pieces without its end mark (the connection
// broke off, the time ran out, or the body just ended) is `cut_off`: its
// pieces went to the windows, and the answer is not whole.
struct call_outcome {
  enum kind { answered, superseded, failed, cut_off } what = answered;
  // answered: the answer trimmed; failed: the error text; cut_off: why the
  // stream stopped, as a read error text ("sse read error: ...")
  std::string text;
  bool streamed = false;      // answered: read as events (else a plain JSON reply)
  std::size_t raw_bytes = 0;  // answered, cut_off: length of the accumulated answer before trimming
};

inline call_outcome superseded_call() {
  call_outcome o;
  o.what = call_outcome::superseded;
  return o;
}
inline call_outcome failed_call(std::string text) {
  call_outcome o;
  o.what = call_outcome::failed;
  o.text = std::move(text);
  return o;
}
inline call_outcome cut_off_call(std::string why, std::size_t raw_bytes) {
  call_outcome o;
  o.what = call_outcome::cut_off;
  o.text = std::move(why);
  o.streamed = true;
  o.raw_bytes = raw_bytes;
  return o;
}

// What the copilot windows show under an answer that was cut off.
inline constexpr const char* cut_off_text = "The answer was cut off \u2014 ask again";

// One streamed call (the suggested answer and the typed question).
struct streamed_call {
  std::string word;              // "answer" or "ask": the start of the error texts
  std::string path;              // e.g. "/api/interview/answer"
  backend::credentials sign_in;  // sent first, as X-Email and X-Token
  // After the sign-in headers, in order; Content-Type and Accept included.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;              // the JSON text
  std::chrono::milliseconds timeout{30'000};
  // Whether the work still belongs to the current question.
  std::function<bool()> current;
  // The answer call checks `current` when sending fails, when the head
  // arrives, after every line and after a plain reply is parsed; the typed
  // question checks it only before each piece (and before a non-empty plain
  // answer).
  bool check_every_step = true;
  // Each piece as it arrives (the whole answer for a plain reply).
  std::function<void(const std::string& piece)> on_piece;
  // The first streamed piece arrived (for timing).
  std::function<void()> on_first_piece;
};

// any thread; blocks for the whole exchange. The call sent to `base_url`.
call_outcome run_streamed_call(const streamed_call& call, const std::string& base_url);

// pure. A streamed call within an interview session: after the sign-in it
// sends X-Interview-Session, Content-Type (JSON) and Accept (events). The
// caller sets the time-out, `current` and the piece callbacks.
streamed_call session_streamed_call(std::string word, std::string path, backend::credentials who,
                                    const std::string& session_id, std::string body);

// pure. A POST of `path` that signs in with `who` and has one time-out for
// the whole exchange, connecting included. The caller adds its headers and
// body, and turns session_expiry off where a 401 has a text of its own.
backend::request backend_post(std::string path, backend::credentials who, std::chrono::milliseconds timeout);


// "503 Service Unavailable"; "599 <unknown status code>".
std::string status_with_reason(long status);

}  // namespace qbk::interview
