// Outgoing HTTP requests (libcurl behind this interface).
//
// TLS certificates and host names are always verified. Plain http:// is
// refused unless the host is a loopback address (local test peers and local
// relays). Redirects are not followed. Header names and values that hold CR,
// LF or other control bytes are refused before anything is sent, so outside
// text can never add a header or split a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

struct http_request {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::vector<std::uint8_t> body;
  // From the start of connecting until the whole reply body has been read.
  std::chrono::milliseconds total_timeout{90000};
  std::chrono::milliseconds connect_timeout{30000};
};

struct http_response {
  long status = 0;
  std::string body;
  // False when the time-out struck while the body was being read: body then
  // holds what had arrived and callers treat it as unreadable.
  bool body_complete = true;
};

// Failure kinds, in error::code of category "http".
//   timeout: a connect, total or idle limit struck (for a whole-body request,
//   also before the reply's headers were complete); connect: the host could
//   not be resolved or reached; refused_input: a URL or header we do not send;
//   network: the connection broke during the exchange; aborted: a streamed
//   reply's reader asked to stop; too_large: a reply body over
//   max_reply_body_bytes, or a streamed line over its limit.
enum class http_failure : long {
  other = 0,
  timeout = 1,
  connect = 2,
  refused_input = 3,
  network = 4,
  aborted = 5,
  too_large = 6,
};

// No real reply comes near this; a bigger one is refused (too_large) rather
// than held in memory and handed on whole.
inline constexpr std::size_t max_reply_body_bytes = 16u * 1024 * 1024;
inline constexpr const char* reply_too_large_text = "the reply is larger than 16 MiB";

// any thread; blocks until the reply is read or the request failed. A
// time-out before the reply's headers are complete is a timeout failure,
// even when the status line had arrived. Idle
// pooled connections are reused for up to 60 s. error::message holds the
// client's own description.
result<http_response> http_send(const http_request& request);

// pure. True for the loopback names a plain-http URL may target.
bool is_loopback_host(const std::string& host);
// pure. True when a header name or value is safe to send.
bool is_safe_header_text(const std::string& text);

}  // namespace qbk::platform
