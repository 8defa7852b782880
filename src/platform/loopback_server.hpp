// A small HTTP server on the IPv4 loopback address for a browser to come back
// to (sign-in and calendar redirects). Binds 127.0.0.1 on a port the system
// picks, answers from a fixed route table and stops on request.
//
// Routes are matched on the exact path (the query is not part of it). An
// unknown path answers 404 and a known path asked with another method 405,
// both without a body. A request body over max_body_bytes answers 413
// without reaching a handler. A handler that throws answers 500. Each
// connection carries one request and is closed after its answer.
//
// Any local process can connect, so no client may hold the server: a
// request must arrive whole (headers and body) within request_deadline of
// its connection, or the connection is closed unanswered; at most
// max_connections are open at once, and one more arriving closes the oldest
// that has not finished sending its request (the newest is the likeliest to
// be the browser). stop() ends within a fraction of a second whatever the
// clients do.
//
// Threads: start() and stop() on any thread but a handler's; handlers run on
// the server's own thread, one at a time, and must not block; request_stop()
// on any thread, handlers included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

struct loopback_request {
  std::string method;
  std::string path;
  // Decoded query parameters, in the order sent.
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;
  // Request headers (the server keeps them sorted by name).
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case-insensitive), if any.
  const std::string* header(std::string_view name) const;
};

// pure. Fills `into`'s path and query from a request target
// ("/cb?code=a%2Fb&state=x"): the path percent-decoded, the parameters
// decoded ("+" is a blank) in the order sent; a malformed escape stays as
// written.
void read_request_target(std::string_view target, loopback_request& into);

struct loopback_reply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  // Further reply headers, sent in this order.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct loopback_route {
  std::string method;  // "GET", "POST", ...
  std::string path;    // "/cb"
  std::function<loopback_reply(const loopback_request&)> handler;
};

struct loopback_options {
  std::vector<loopback_route> routes;
  std::size_t max_body_bytes = 64 * 1024;
  // A browser opens a few connections to one host; a handful more leaves room.
  std::size_t max_connections = 8;
  std::chrono::milliseconds request_deadline{std::chrono::seconds(5)};
};

class loopback_server {
 public:
  // Binds and starts serving; returns once the server accepts connections.
  // A failure of category "loopback" when the address cannot be bound.
  static result<std::unique_ptr<loopback_server>> start(loopback_options options);
  // Stops and joins (see stop()).
  ~loopback_server();
  loopback_server(const loopback_server&) = delete;
  loopback_server& operator=(const loopback_server&) = delete;

  // pure. The bound port.
  std::uint16_t port() const;
  // Closes the listening socket without waiting: for a handler that ends
  // its own server after a delivered result. Open connections finish.
  void request_stop();
  // Stops accepting, closes the connections still sending their request,
  // gives answers being written a short grace, and joins the server's
  // thread. Idempotent.
  void stop();

  struct impl;

 private:
  explicit loopback_server(std::unique_ptr<impl> p);
  std::unique_ptr<impl> impl_;
};

}  // namespace qbk::platform
