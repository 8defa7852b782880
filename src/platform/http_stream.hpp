// Outgoing HTTP requests whose reply is read line by line as it arrives
// (server-sent events). Same rules as http_send (http.hpp): TLS always
// verified, plain http only to a loopback host, no redirects, headers with
// control bytes refused before anything is sent.
//
// One call is one exchange on the calling thread: the callbacks run on that
// thread, in order, and the call returns once the body has ended, a callback
// asked to stop, or the exchange failed. Nothing is shared with other calls
// except the process's connection cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/http.hpp"

namespace qbk::platform {

struct http_stream_request {
  // Method, URL, headers, body and the connect time-out as for http_send.
  // total_timeout bounds the whole exchange including the streamed body;
  // zero means no bound (a long answer is then limited by idle_timeout).
  http_request request;
  // Fails with a time-out when no byte of the reply arrives for this long
  // (counted from the start, so waiting for the head counts too); zero turns
  // it off. Checked about once a second while nothing arrives.
  std::chrono::milliseconds idle_timeout{0};
  // A line (LF included) longer than this fails the call with too_large
  // instead of growing without bound.
  std::size_t max_line_bytes = 1 << 20;
};

struct http_stream_head {
  long status = 0;
  // As received, in order; names as the server spelled them.
  std::vector<std::pair<std::string, std::string>> headers;

  // pure. The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

enum class stream_step { next, stop };

struct http_stream_handlers {
  // Called once with the final status and headers, before any line (also for
  // an empty body and for statuses outside 2xx, whose bodies are lines too).
  std::function<stream_step(const http_stream_head&)> on_head;
  // Each line of the body, its LF included, so the lines joined give the body
  // byte for byte; the last line lacks the LF when the body does.
  std::function<stream_step(std::string_view line)> on_line;
  // When set, the body's bytes come here as they arrive, in pieces of any
  // size, instead of as lines (for binary bodies such as a download; no line
  // limit applies).
  std::function<stream_step(std::string_view piece)> on_data;
  // With on_line and on_data both set: asked once, right after on_head, how
  // this reply's body is read; true hands it on as lines (with the line
  // limit), false as pieces. For a caller whose reply may be an event stream
  // or a whole body, as its head says.
  std::function<bool(const http_stream_head&)> body_as_lines;
};

// any thread; blocks until the exchange is over. Returns the head once the
// body was read to its end. A handler that returns stop ends the exchange
// (the connection is dropped) with a failure of kind aborted: a reply that
// was not read to its end never looks complete. Other failures as in
// http_failure, error::message holding the client's own description.
result<http_stream_head> http_stream(const http_stream_request& request, const http_stream_handlers& handlers);

}  // namespace qbk::platform
