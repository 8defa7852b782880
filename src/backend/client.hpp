// The one client of the backend API (the base URL of endpoints.hpp).
//
// Every call to the backend goes through here so its rules live in one place:
// the URL is the base (trailing slashes dropped) plus the path; the user's
// e-mail and token travel as X-Email and X-Token ahead of the call's own
// headers; a 401 reply means the session has ended and fails with
// "session-expired" (for calls that sign in that way); a failed exchange
// comes back as a kind (failure_kind), never as a sentence to search, so a
// caller chooses its own texts and its retries from the kind alone.
//
// What a caller keeps: its texts, its time-outs and whether it retries at
// all. Most calls never retry; a caller that does names the kinds
// (retry_rule) and runs its attempts through with_retries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/http.hpp"
#include "platform/http_stream.hpp"

namespace qbk::backend {

// Why a backend call failed, in error::code of category "backend". The
// transport kinds carry the values of platform::http_failure; the others are
// the backend's own answers.
enum class failure_kind : long {
  other = 0,          // the transport failed in a way not listed below
  timeout = 1,        // a connect, total or idle limit struck
  connect = 2,        // the host could not be resolved or reached
  refused_input = 3,  // a URL or header value that is never sent (line breaks, plain http off loopback)
  network = 4,        // the connection broke during the exchange
  aborted = 5,        // a streamed reply's reader asked to stop
  too_large = 6,      // a reply over the size cap, or a streamed line over its limit
  session_expired = 7,  // HTTP 401 on a call that signs in with X-Email/X-Token
  server_error = 8,     // a caller's own kind for a reply it read as a failure (status or body)
  local = 9,            // not a failure of the exchange (an error of another category)
};

// The failure text of session_expired: the pages sign the user out on it.
inline constexpr const char* session_expired_text = "session-expired";

struct credentials {
  std::string email;
  std::string token;
};

struct request {
  std::string method = "POST";
  std::string path;  // "/api/transcribe": appended to the base URL as given
  // Sent ahead of the sign-in headers, in this order: for the one call whose
  // peer has always seen its own header first. Most calls leave it empty.
  std::vector<std::pair<std::string, std::string>> leading_headers;
  // Sent as X-Email then X-Token, when set (first but for leading_headers).
  // A call that carries them in its body instead leaves this empty.
  std::optional<credentials> sign_in;
  // Sent after the sign-in headers, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  std::chrono::milliseconds total_timeout{90000};
  std::chrono::milliseconds connect_timeout{30000};
  // A 401 reply fails with session_expired ("session-expired") instead of
  // coming back as a reply. Calls whose 401 has its own text turn this off.
  bool session_expiry = true;

  // pure. Sets the body to these bytes.
  void set_body(std::string_view text) { body.assign(text.begin(), text.end()); }
};

struct reply {
  long status = 0;
  std::string body;
  // False when the time-out struck while the body was being read: body then
  // holds what had arrived and is not to be read as the reply.
  bool body_complete = true;

  // pure. A 2xx status.
  bool ok() const { return status >= 200 && status <= 299; }
};

// pure. base_url without its trailing slashes, then path.
std::string request_url(std::string_view base_url, std::string_view path);

// pure. The HTTP request as it goes out: URL, the leading headers, the
// sign-in headers, then the call's headers, body and time-outs. Takes the request by value so a
// large body is moved, not copied, when the caller hands it over.
platform::http_request http_request_for(std::string_view base_url, request r);

// pure. The kind of a failure from this client (or from platform HTTP);
// failure_kind::local for an error of any other category.
failure_kind kind_of(const error& e);

// pure. An error of category "backend" with this kind and text.
unexpected_error backend_fail(failure_kind kind, std::string message, std::string where = {});

// any thread; blocks until the whole reply is read or the call failed.
// Returns every reply but a mapped 401, whatever its status. A failure is of
// category "backend", its code a failure_kind, its message the transport's
// own description (or "session-expired"), its where the URL.
result<reply> send(std::string_view base_url, request r);

// Streamed replies (server-sent events and other line-by-line answers).
using stream_head = platform::http_stream_head;
using stream_handlers = platform::http_stream_handlers;
using platform::stream_step;

struct stream_options {
  // Fails with timeout when no byte arrives for this long; zero turns it off.
  std::chrono::milliseconds idle_timeout{0};
  // A line longer than this fails with too_large.
  std::size_t max_line_bytes = 1 << 20;
};

// any thread; blocks until the exchange is over; the handlers run on the
// calling thread, in order (platform/http_stream.hpp). A 401 head on a call
// with session_expiry ends the exchange with session_expired before any line
// is handed on; other statuses reach on_head as they are. total_timeout of
// the request bounds the whole stream, zero for no bound. Failures as for
// send; a handler's stop is failure_kind::aborted.
result<stream_head> send_streamed(std::string_view base_url, request r, const stream_handlers& handlers,
                                  const stream_options& options = {});

// One server-sent event: its "event:" name ("message" when none was given)
// and its "data:" lines joined with LF.
struct sse_event {
  std::string name = "message";
  std::string data;
  std::string id;
};

// Turns the lines of a streamed reply (as on_line hands them, LF included)
// into events: one per blank line that follows at least one field. Comment
// lines (":...") are skipped, one space after a field's colon is dropped,
// CRLF endings are accepted. Feed the lines in order; `finish` hands on an
// event still open when the body ends without its blank line.
class sse_reader {
 public:
  using event_fn = std::function<stream_step(const sse_event&)>;
  explicit sse_reader(event_fn on_event) : on_event_(std::move(on_event)) {}

  // same thread as the stream's handlers.
  stream_step line(std::string_view line);
  stream_step finish();

 private:
  event_fn on_event_;
  sse_event pending_;
  bool has_data_ = false;
  bool has_field_ = false;
};

// Which failed attempts are tried again, and how often.
struct retry_rule {
  int max_attempts = 1;
  std::chrono::milliseconds pause{0};
  std::vector<failure_kind> kinds;  // the kinds tried again; every other kind ends at once
  // Told about each failed attempt (numbered from 1) and whether its kind is
  // one the rule retries; for the caller's log lines.
  std::function<void(int attempt, const error& e, bool retryable)> on_failure;
  // Told before the pause that precedes attempt `next`.
  std::function<void(int next)> before_retry;

  // pure. Whether a failure of this kind is one the rule tries again.
  bool retries(failure_kind k) const;
};

// the calling thread; runs attempt(1), attempt(2), ... until one succeeds,
// one fails with a kind the rule does not retry, or max_attempts have run;
// sleeps `pause` before each further attempt. Returns the last outcome.
template <class T>
result<T> with_retries(const retry_rule& rule, const std::function<result<T>(int attempt)>& attempt) {
  for (int a = 1;; ++a) {
    result<T> r = attempt(a);
    if (r) return r;
    const bool retryable = rule.retries(kind_of(r.error()));
    if (rule.on_failure) rule.on_failure(a, r.error(), retryable);
    if (!retryable || a >= rule.max_attempts) return r;
    if (rule.before_retry) rule.before_retry(a + 1);
    std::this_thread::sleep_for(rule.pause);
  }
}

}  // namespace qbk::backend
