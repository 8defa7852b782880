/*
 * Sends the copilot's backend requests and reduces each streamed exchange to one call_outcome.
 * run_streamed_call gives the transport a set of handlers that fill a reader: the reply's head
 * decides whether the body goes to on_line as event-stream lines or to on_data as plain bytes.
 * Once the exchange is over, the reader's fields and the transport's result are judged in a fixed
 * order, from a decided outcome down to the parsed JSON answer. The assistant's members add the
 * base URL in force, which is read under settings_mutex_ and copied, so that lock is not held
 * during a request.
 */
#include "interview/backend_calls.hpp"


#include <fmt/format.h>

#include "backend/endpoints.hpp"
#include "backend/http_status.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "interview/assistant.hpp"
#include "interview/text_rules.hpp"
#include "platform/http.hpp"

namespace qbk::interview {
namespace {

using nlohmann::json;

// Bounds the memory that a line without an end can take. The message below names the same limit,
// so change both together.
constexpr std::size_t max_line_bytes = 1u << 20;
constexpr const char* line_too_long_text = "a stream line is longer than 1 MiB";
constexpr std::size_t error_body_keep_bytes = 4096;  // 200 characters are at most 800 bytes

// True for tabs and for bytes 0x20 to 0x7E. A Content-Type with any other byte is not taken as an
// event stream, so its body is read as plain JSON.
bool header_text_visible(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The reading state of one streamed call.
struct reader {
  explicit reader(const streamed_call& c) : call(c) {}
  const streamed_call& call;
  std::optional<call_outcome> decided;  // set once: the call's outcome is known
  bool head_seen = false;
  long status = 0;
  bool streamed = false;
  // Still true at the end when no piece arrived, which is what separates a failed call from a
  // cut-off one.
  bool first_piece = true;
  bool done = false;               // the stream's end mark arrived
  std::size_t not_events = 0;      // "data: " lines that said nothing the call reads
  std::string answer;
  std::string body;       // plain replies and failing statuses
  // Set when the reader itself stops the body; the transport's own errors are in its result.
  std::string read_error;

  // A call without a current callback can never be superseded.
  bool current() const { return !call.current || call.current(); }
  // Returns false so that a handler can record the outcome and stop reading in one statement.
  bool decide(call_outcome::kind k, std::string text = {}) {
    decided = call_outcome{k, std::move(text)};
    return false;
  }

  // One line of an event stream, its LF included (or not, for the last).
  bool on_line(std::string_view line) {
    if (call.check_every_step && !current()) return decide(call_outcome::superseded);
    if (!common::valid_utf8(line)) {
      read_error = "stream did not contain valid UTF-8";
      return false;
    }
    const sse_event ev = read_sse_line(line);
    switch (ev.what) {
      case sse_event::skip:
        // Blank lines and other fields of the stream are skipped uncounted; the count only
        // enriches the message when the end mark is missing.
        if (line.starts_with("data: ")) ++not_events;
        return true;
      case sse_event::delta:
        // Checked even when check_every_step is off, so that a superseded call hands on no further
        // text.
        if (!current()) return decide(call_outcome::superseded);
        answer += ev.text;
        if (first_piece && call.on_first_piece) call.on_first_piece();
        first_piece = false;
        if (call.on_piece) call.on_piece(ev.text);
        return true;
      case sse_event::done:
        done = true;
        return false;  // complete; the rest of the body is not read
      case sse_event::error:
        return decide(call_outcome::failed, ev.text);
    }
    return true;
  }

  // The bytes of a plain reply or of a failing status's body.
  bool on_data(std::string_view piece) {
    if (status < 200 || status > 299) {
      // Keeps the first 4096 bytes and lets the rest pass: with 4000 held and 300 arriving, 96 are
      // added.
      if (body.size() < error_body_keep_bytes) body.append(piece.substr(0, error_body_keep_bytes - body.size()));
      return true;
    }
    // Tested before appending, so body never grows past the limit.
    if (body.size() + piece.size() > platform::max_reply_body_bytes) {
      read_error = platform::reply_too_large_text;
      return false;
    }
    body.append(piece);
    return true;
  }
};

// raw_bytes is taken before trimming: " ok " gives the text "ok" and 4 raw bytes.
call_outcome answered(const std::string& raw, bool streamed) {
  call_outcome out;
  out.what = call_outcome::answered;
  out.text = trim_text(raw);
  out.streamed = streamed;
  out.raw_bytes = raw.size();
  return out;
}

}  // namespace

backend_settings assistant::current_backend_settings() const {
  mutex_lock lock(settings_mutex_);
  // An override wins; without one the endpoint settings are read at each call, so a change there
  // reaches the next request.
  if (settings_override_) return *settings_override_;
  backend_settings s;
  s.base_url = backend::endpoint_settings().backend_url;
  return s;
}

void assistant::set_backend_settings(backend_settings s) {
  mutex_lock lock(settings_mutex_);
  settings_override_ = std::move(s);
}

// The base URL is fixed when the call starts; set_backend_settings affects later calls only.
call_outcome assistant::run_streamed_call(const streamed_call& call) {
  return interview::run_streamed_call(call, current_backend_settings().base_url);
}

// Compact, with non-ASCII text left as it is. The replace handler matters: by default dump throws
// on invalid UTF-8, while here the bad bytes become U+FFFD.
std::string write_body(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string status_with_reason(long status) { return backend::status_text(status); }

call_outcome run_streamed_call(const streamed_call& call, const std::string& base_url) {
  backend::request req = backend_post(call.path, call.sign_in, call.timeout);
  req.headers = call.headers;
  req.set_body(call.body);

  reader rd(call);
  backend::stream_handlers h;
  h.on_head = [&](const backend::stream_head& head) {
    rd.head_seen = true;
    rd.status = head.status;
    if (call.check_every_step && !rd.current()) {
      rd.decide(call_outcome::superseded);
      return backend::stream_step::stop;
    }
    // Only a success can be an event stream; a failing status leaves streamed false, so on_data
    // collects its body for the error text.
    if (head.status >= 200 && head.status <= 299) {
      const auto ct = head.header("Content-Type");
      rd.streamed = ct && header_text_visible(*ct) && is_event_stream(*ct);
    }
    return backend::stream_step::next;
  };
  h.body_as_lines = [&](const backend::stream_head&) { return rd.streamed; };
  h.on_line = [&](std::string_view line) {
    return rd.on_line(line) ? backend::stream_step::next : backend::stream_step::stop;
  };
  h.on_data = [&](std::string_view piece) {
    return rd.on_data(piece) ? backend::stream_step::next : backend::stream_step::stop;
  };
  backend::stream_options options;
  options.max_line_bytes = max_line_bytes;
  auto got = backend::send_streamed(base_url, std::move(req), h, options);
  // A success maps to other, so the tests for a particular kind below hold only for a real
  // transport failure.
  const backend::failure_kind kind = got ? backend::failure_kind::other : backend::kind_of(got.error());

  // Comes first because the handlers stopped the exchange on purpose, and the transport's result
  // does not say why.
  if (rd.decided) return *rd.decided;
  if (kind == backend::failure_kind::session_expired) {
    // A 401 ends the exchange before its head is handed on.
    if (call.check_every_step && !rd.current()) return superseded_call();
    return failed_call(backend::session_expired_text);
  }
  // Nothing of a reply arrived, for instance because the connection failed, so there is no status
  // to report.
  if (!rd.head_seen) {
    if (call.check_every_step && !rd.current()) return superseded_call();
    return failed_call(call.word + " request failed: " + (got ? std::string("no reply") : got.error().message));
  }
  if (rd.status < 200 || rd.status > 299) {
    // The body's start is quoted only when the exchange completed; after a broken one that part is
    // empty.
    return failed_call(call.word + " error: " + status_with_reason(rd.status) + " \u2014 " +
                                      first_chars(got ? rd.body : std::string(), 200));
  }
  // The word "answer" is left out of its prefix: an answer call gives "sse read error: ", an ask
  // call "ask sse read error: ".
  const std::string read_prefix = call.word == "answer" ? "sse read error: " : call.word + " sse read error: ";
  if (rd.streamed) {
    // The end of the stream (or its failure) is one more read to check after.
    if (call.check_every_step && !rd.current()) return superseded_call();
    if (!rd.read_error.empty()) return failed_call(read_prefix + rd.read_error);
    if (kind == backend::failure_kind::too_large) return failed_call(read_prefix + line_too_long_text);
    // The end mark settles it, even if the transport reported another error. With no pieces before
    // it, the outcome is answered with an empty text.
    if (rd.done) return answered(rd.answer, true);
    // No end mark: the stream broke off, or its body ended early. The pieces
    // that came are in the windows; what they make is not the whole answer.
    std::string why = read_prefix + (got ? std::string("the stream ended before its end mark") : got.error().message);
    if (rd.not_events > 0) why += fmt::format(" ({} data lines were not answer events)", rd.not_events);
    // With nothing handed on, this is an ordinary failure; after at least one piece the caller
    // must learn that the text it passed on is incomplete.
    if (rd.first_piece) return failed_call(std::move(why));
    return cut_off_call(std::move(why), rd.answer.size());
  }
  // A plain JSON reply.
  std::string parse_problem;
  // The reader's own reason goes before the transport's, and either one prevents parsing a partial
  // body.
  if (!rd.read_error.empty()) {
    parse_problem = rd.read_error;
  } else if (!got) {
    parse_problem = got.error().message;
  }
  json value;
  if (parse_problem.empty()) {
    auto parsed = common::read_json_text<json>(rd.body);
    if (parsed) value = std::move(*parsed);
    else parse_problem = parsed.error().message;
  }
  if (!parse_problem.empty()) return failed_call(call.word + " parse error: " + parse_problem);
  if (call.check_every_step && !rd.current()) return superseded_call();
  std::string text;
  // A reply that is no object or has no "answer" string is not a failure: it ends as answered with
  // an empty text, and on_piece is not called.
  if (value.is_object()) {
    if (auto it = value.find("answer"); it != value.end() && it->is_string()) text = trim_text(it->get<std::string>());
  }
  if (!text.empty()) {
    // The same rule as for a streamed piece: text is handed on only while the call is current,
    // whatever check_every_step says.
    if (!rd.current()) return superseded_call();
    if (call.on_piece) call.on_piece(text);
  }
  return answered(text, false);
}

// Fills only the identity, headers and body; the timeout, the callbacks and check_every_step are
// the caller's to set. The body must be JSON text to match the header.
streamed_call session_streamed_call(std::string word, std::string path, backend::credentials who,
                                    const std::string& session_id, std::string body) {
  streamed_call call;
  call.word = std::move(word);
  call.path = std::move(path);
  call.sign_in = std::move(who);
  call.headers = {{"X-Interview-Session", session_id},
                  {"Content-Type", "application/json"},
                  {"Accept", "text/event-stream"}};
  call.body = std::move(body);
  return call;
}

// Connecting may use up the whole time allowed, but gets no extra time beyond the total.
backend::request backend_post(std::string path, backend::credentials who, std::chrono::milliseconds timeout) {
  backend::request r;
  r.method = "POST";
  r.path = std::move(path);
  r.sign_in = std::move(who);
  r.total_timeout = timeout;
  r.connect_timeout = timeout;
  return r;
}

result<backend::reply> assistant::send_to_backend(backend::request r) {
  return backend::send(current_backend_settings().base_url, std::move(r));
}

}  // namespace qbk::interview
