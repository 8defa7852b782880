// A scripted stand-in for the backend API on 127.0.0.1 (any port): records
// every request (method, path, headers in the order they were sent, body)
// and answers with scripted replies, delays and status codes.
//
//   qbk::test::fake_backend backend;
//   backend.script("POST", "/api/transcribe", {{200, R"({"text":"hi"})"}});
//   ... point the code under test at backend.base_url() ...
//   auto reqs = backend.requests();
//
// Requests pass through a small recording relay in front of the HTTP server:
// the server's own header map is sorted, and header order is part of what
// the backend contract fixes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbk::test {

struct recorded_request {
  std::string method;
  std::string path;  // without the query
  std::string query;
  // As sent, in order (names as spelled by the client).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // Names of the headers in order, for order checks.
  std::vector<std::string> header_names() const;
};

struct scripted_reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waited before anything is sent (headers included). Cut short when the
  // backend stops.
  std::chrono::milliseconds delay{0};
  // When set, the headers and the first half of the body go out at once and
  // the rest only after this pause (a reply that stalls mid-body).
  std::chrono::milliseconds body_delay{0};
};

class fake_backend {
 public:
  // Starts listening; throws std::runtime_error when it cannot.
  fake_backend();
  ~fake_backend();
  fake_backend(const fake_backend&) = delete;
  fake_backend& operator=(const fake_backend&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const;

  // Replies for method + path, used in order; the last one repeats. A path
  // without a script answers 404 {"error":"no script for <path>"}.
  void script(const std::string& method, const std::string& path, std::vector<scripted_reply> replies);
  // A computed reply (for replies that depend on the request).
  void handle(const std::string& method, const std::string& path,
              std::function<scripted_reply(const recorded_request&)> handler);

  std::vector<recorded_request> requests() const;
  std::vector<recorded_request> requests_to(const std::string& path) const;
  void clear_requests();

  // Stops serving and joins every thread (also done by the destructor).
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// A loopback port that nothing listens on (for "connection refused").
int unused_loopback_port();

}  // namespace qbk::test
