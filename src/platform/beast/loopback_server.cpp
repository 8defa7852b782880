// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without
// including it, which GCC 12's headers no longer pull in on their own.
#include <utility>

#include "platform/loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

namespace qbk::platform {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// What a stop leaves to answers already being written before it cuts them.
constexpr auto stop_grace = 250ms;
// How long a connection is read and discarded after its answer (see linger()).
constexpr auto linger_time = 1s;
// A request line with a long query (a sign-in code) and a browser's headers
// fit many times over.
constexpr std::uint32_t header_limit = 16 * 1024;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool less_name(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
  return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

// Boost 1.74's string_view is its own type, not std::string_view.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

struct connection {
  explicit connection(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  // While the answer is written a newer arrival must not cut it short, and a
  // stop gives it a grace.
  enum class phase { reading, writing, lingering } now = phase::reading;
};

using reply_message = http::response<http::string_body>;

reply_message empty_reply(http::status status) {
  reply_message res{status, 11};
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

}  // namespace

struct loopback_server::impl {
  // Declared first, so destroyed last: the sockets and timers below are its.
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer grace{io};
  std::vector<loopback_route> routes;
  std::size_t max_body_bytes = 0;
  std::size_t max_connections = 1;
  std::chrono::milliseconds request_deadline{};
  std::uint16_t port = 0;
  std::thread thread;
  std::mutex stop_mutex;  // two stop() calls must not both join

  // The server's thread only.
  std::list<std::shared_ptr<connection>> open;  // oldest first
  bool stopping = false;

  loopback_reply route(const loopback_request& in) {
    bool path_known = false;
    for (const auto& r : routes) {
      if (r.path != in.path) continue;
      path_known = true;
      if (r.method != in.method) continue;
      // A handler's exception ends here as a 500, never in the server's thread.
      try {
        return r.handler(in);
      } catch (...) {
        return loopback_reply{500, "text/plain; charset=utf-8", "", {}};
      }
    }
    return loopback_reply{path_known ? 405 : 404, "", "", {}};
  }

  reply_message answer(const http::request<http::string_body>& req) {
    loopback_request in;
    in.method = std::string(sv(req.method_string()));
    read_request_target(sv(req.target()), in);
    in.body = req.body();
    for (const auto& f : req) in.headers.emplace_back(sv(f.name_string()), sv(f.value()));
    std::stable_sort(in.headers.begin(), in.headers.end(), less_name);

    const loopback_reply out = route(in);
    const unsigned status = out.status >= 100 && out.status <= 999 ? static_cast<unsigned>(out.status) : 500u;
    reply_message res{static_cast<http::status>(status), 11};
    for (const auto& [k, v] : out.headers) res.insert(k, v);
    if (!out.body.empty() || !out.content_type.empty()) {
      res.set(http::field::content_type, out.content_type);
      res.body() = out.body;
    }
    res.keep_alive(false);
    res.prepare_payload();
    return res;
  }

  // Makes room for one more connection by closing the oldest one that is not
  // being answered; false when every open one is.
  bool make_room() {
    for (auto it = open.begin(); it != open.end(); ++it) {
      if ((*it)->now == connection::phase::writing) continue;
      (*it)->stream.close();
      open.erase(it);
      return true;
    }
    return false;
  }

  void forget(const std::shared_ptr<connection>& c) {
    open.remove(c);
    if (stopping && open.empty()) grace.cancel();
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
      if (stopping || !acceptor.is_open() || ec == net::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors, or a connection gone before it was taken: a
        // pause, so that a lasting failure does not spin.
        net::steady_timer pause(io, 50ms);
        co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
        continue;
      }
      if (open.size() >= max_connections && !make_room()) {
        socket.close(ec);
        continue;
      }
      auto c = std::make_shared<connection>(std::move(socket));
      open.push_back(c);
      net::co_spawn(io, serve(c), net::detached);
    }
  }

  net::awaitable<void> serve(std::shared_ptr<connection> c) {
    co_await converse(*c);
    beast::error_code ec;
    c->stream.socket().close(ec);
    forget(c);
  }

  net::awaitable<void> converse(connection& c) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(header_limit);
    parser.body_limit(max_body_bytes);
    // One deadline for the whole request: the stream's expiry holds for every
    // read started after it is set, so a client that trickles bytes gets no
    // more time than one that sends nothing.
    c.stream.expires_after(request_deadline);
    co_await http::async_read_header(c.stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    if (!ec && !parser.is_done()) {
      const auto& head = parser.get();
      if (auto expect = head.find(http::field::expect);
          expect != head.end() && beast::iequals(expect->value(), "100-continue")) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await net::async_write(c.stream, net::buffer(go_on.data(), go_on.size()),
                                  net::redirect_error(net::use_awaitable, ec));
      }
      if (!ec) co_await http::async_read(c.stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    }
    if (stopping) co_return;
    reply_message res;
    if (ec == http::error::body_limit) {
      res = empty_reply(http::status::payload_too_large);
    } else if (ec) {
      co_return;  // closed, timed out, cut off by a stop or a newer arrival, or not HTTP
    } else {
      res = answer(parser.get());
    }
    c.now = connection::phase::writing;
    c.stream.expires_after(request_deadline);
    co_await http::async_write(c.stream, res, net::redirect_error(net::use_awaitable, ec));
    c.now = connection::phase::lingering;
    if (!ec && !stopping) co_await linger(c);
  }

  // After the answer: end the sending side and read what the client still
  // sends (the rest of a refused body) until it closes. Closing a socket with
  // unread bytes resets the connection, and the client may then lose the
  // answer it has not read yet.
  net::awaitable<void> linger(connection& c) {
    beast::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    c.stream.expires_after(linger_time);
    std::array<char, 4096> scratch{};
    while (!ec) {
      (void)co_await c.stream.async_read_some(net::buffer(scratch), net::redirect_error(net::use_awaitable, ec));
    }
  }

  // The server's thread. Connections still sending their request are closed
  // at once; answers being written get stop_grace.
  void begin_stop() {
    stopping = true;
    beast::error_code ec;
    acceptor.close(ec);
    bool writing = false;
    for (auto& c : open) {
      if (c->now == connection::phase::writing) writing = true;
      else c->stream.close();
    }
    if (!writing) return;
    grace.expires_after(stop_grace);
    grace.async_wait([this](beast::error_code) {
      for (auto& c : open) c->stream.close();
    });
  }
};

loopback_server::loopback_server(std::unique_ptr<impl> p) : impl_(std::move(p)) {}

result<std::unique_ptr<loopback_server>> loopback_server::start(loopback_options options) {
  auto p = std::make_unique<impl>();
  p->routes = std::move(options.routes);
  p->max_body_bytes = options.max_body_bytes;
  p->max_connections = std::max<std::size_t>(1, options.max_connections);
  p->request_deadline = options.request_deadline;
  beast::error_code ec;
  const tcp::endpoint where(net::ip::address_v4::loopback(), 0);
  p->acceptor.open(where.protocol(), ec);
  if (!ec) p->acceptor.bind(where, ec);
  if (!ec) p->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("loopback", "could not bind 127.0.0.1: " + ec.message(), "127.0.0.1", ec.value());
  p->port = p->acceptor.local_endpoint(ec).port();
  if (ec) return fail("loopback", "could not read the bound port: " + ec.message(), "127.0.0.1", ec.value());
  auto* raw = p.get();
  net::co_spawn(raw->io, raw->accept_loop(), net::detached);
  // The socket listens already: a client connecting before the thread runs
  // waits in the backlog.
  raw->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<loopback_server>(new loopback_server(std::move(p)));
}

loopback_server::~loopback_server() { stop(); }

std::uint16_t loopback_server::port() const { return impl_->port; }

void loopback_server::request_stop() {
  net::post(impl_->io, [p = impl_.get()] {
    beast::error_code ec;
    p->acceptor.close(ec);
  });
}

void loopback_server::stop() {
  std::lock_guard lock(impl_->stop_mutex);
  if (!impl_->thread.joinable()) return;
  // When the thread has ended on its own (stopped from a handler, nothing
  // left open) this never runs, and nothing needs it.
  net::post(impl_->io, [p = impl_.get()] { p->begin_stop(); });
  impl_->thread.join();
}

}  // namespace qbk::platform
