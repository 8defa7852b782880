/*
 * Turns a backend request into a platform HTTP request, sends it whole or streamed, and maps what
 * fails onto failure_kind. Both send paths build their request with http_request_for and turn a
 * 401 into session_expired when the call asks for it. For streamed replies, sse_reader gathers
 * lines into events and holds the open one between calls, so its lines must arrive in order.
 */
#include "backend/client.hpp"

#include <algorithm>
#include <iterator>

namespace qbk::backend {
namespace {

// A platform failure as a backend one: same kind, same description and URL.
unexpected_error from_transport(const error& e) {
  // kind_of runs again on the result when a caller asks for its kind, so the code stored here has
  // to be a failure_kind.
  return backend_fail(kind_of(e), e.message, e.where);
}

}  // namespace

std::string request_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += path;
  return url;
}

// Empties r as it goes, so callers must copy whatever they still need from it first.
platform::http_request http_request_for(std::string_view base_url, request r) {
  platform::http_request out;
  out.method = r.method;
  out.url = request_url(base_url, r.path);
  out.headers = std::move(r.leading_headers);
  if (r.sign_in) {
    out.headers.emplace_back("X-Email", r.sign_in->email);
    out.headers.emplace_back("X-Token", r.sign_in->token);
  }
  out.headers.insert(out.headers.end(), std::make_move_iterator(r.headers.begin()),
                     std::make_move_iterator(r.headers.end()));
  out.body = std::move(r.body);
  out.total_timeout = r.total_timeout;
  out.connect_timeout = r.connect_timeout;
  return out;
}

failure_kind kind_of(const error& e) {
  if (e.category != "backend" && e.category != "http") return failure_kind::local;
  // A code outside the enum, such as -1 or 12, becomes other instead of being cast to a value with
  // no name.
  if (e.code < 0 || e.code > static_cast<long>(failure_kind::local)) return failure_kind::other;
  return static_cast<failure_kind>(e.code);
}

unexpected_error backend_fail(failure_kind kind, std::string message, std::string where) {
  return fail("backend", std::move(message), std::move(where), static_cast<long>(kind));
}

result<reply> send(std::string_view base_url, request r) {
  // Read before r is moved away on the next line.
  const bool session_expiry = r.session_expiry;
  const platform::http_request http = http_request_for(base_url, std::move(r));
  auto sent = platform::http_send(http);
  if (!sent) return from_transport(sent.error());
  if (session_expiry && sent->status == 401) {
    return backend_fail(failure_kind::session_expired, session_expired_text, http.url);
  }
  return reply{sent->status, std::move(sent->body), sent->body_complete};
}

result<stream_head> send_streamed(std::string_view base_url, request r, const stream_handlers& handlers,
                                  const stream_options& options) {
  const bool session_expiry = r.session_expiry;
  platform::http_stream_request stream;
  stream.request = http_request_for(base_url, std::move(r));
  stream.idle_timeout = options.idle_timeout;
  stream.max_line_bytes = options.max_line_bytes;

  // Tells our own stop on a 401 apart from a stop the caller's handler asked for.
  bool expired = false;
  platform::http_stream_handlers wrapped = handlers;
  wrapped.on_head = [&](const stream_head& head) {
    if (session_expiry && head.status == 401) {
      expired = true;
      return stream_step::stop;
    }
    return handlers.on_head ? handlers.on_head(head) : stream_step::next;
  };
  auto got = platform::http_stream(stream, wrapped);
  // Tested before got, because stopping the stream would otherwise be reported as aborted.
  if (expired) return backend_fail(failure_kind::session_expired, session_expired_text, stream.request.url);
  if (!got) return from_transport(got.error());
  return got;
}

stream_step sse_reader::line(std::string_view line) {
  // LF goes before CR, so "data: a" followed by CRLF loses both.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (!has_field_) return stream_step::next;
    // The reader is reset before on_event_ runs. An event holding only "id: 7" is dropped, yet its
    // id stays in pending_ for the events after it.
    sse_event ev = std::move(pending_);
    pending_ = sse_event{};
    pending_.id = ev.id;  // the last id carries over to later events
    const bool deliver = has_data_;
    has_data_ = has_field_ = false;
    // An event with no data line is dropped, as a browser's reader does.
    return deliver ? on_event_(ev) : stream_step::next;
  }
  if (line.front() == ':') return stream_step::next;
  const auto colon = line.find(':');
  // With no colon, substr takes the whole line as the field's name and value stays empty.
  std::string_view field = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  // Set for unknown fields as well; they open an event but add nothing to it.
  has_field_ = true;
  if (field == "data") {
    // The LF goes between data lines, not after them: lines "a" and "b" give "a\nb", and an empty
    // first line still counts.
    if (has_data_) pending_.data += '\n';
    pending_.data += value;
    has_data_ = true;
  } else if (field == "event") {
    pending_.name = value.empty() ? std::string("message") : std::string(value);
  } else if (field == "id") {
    pending_.id = std::string(value);
  }
  return stream_step::next;
}

stream_step sse_reader::finish() {
  // An open event with only a name or an id is left undelivered, as a blank line would have done.
  if (!has_data_) return stream_step::next;
  return line("\n");
}

// An empty kinds list matches nothing, so a default rule never retries.
bool retry_rule::retries(failure_kind k) const {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

}  // namespace qbk::backend
