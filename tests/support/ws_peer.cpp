/*
 * Serves websocket connections to a test's handler over blocking sockets, one thread for accepting
 * and one for each accepted connection. A connection goes through an optional TLS handshake, an
 * HTTP upgrade request that is recorded and may be declined, and then the handler. Both kinds of
 * stream share one templated path. Shared records are kept under one mutex, and the sockets'
 * descriptors are kept so that the destructor can wake threads blocked in a read or a stall.
 * Tear-down must stop the accepting thread before it joins the sessions.
 */
#include <utility>  // before Boost.Asio: Boost 1.74 needs std::exchange declared

#include "support/ws_peer.hpp"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>
#include <set>
#include <thread>

namespace qbk::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace bws = boost::beast::websocket;
using tcp = net::ip::tcp;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Refers to a stream that lives in serve()'s frame, so a handler must not keep the connection
// after it returns.
template <class WS>
class connection final : public ws_peer_connection {
 public:
  connection(WS& ws, ws_handshake hs, int fd) : ws_(ws), fd_(fd) { handshake_ = std::move(hs); }

  std::optional<ws_frame> read() override {
    // A new buffer for each call, so the frame returned holds one message and nothing of the one
    // before.
    beast::flat_buffer b;
    beast::error_code ec;
    ws_.read(b, ec);
    if (ec) {
      // Only a close frame leaves a code and reason to keep; a reset or a cut stream just ends the
      // reading.
      if (ec == bws::error::closed) {
        std::lock_guard lock(m_);
        client_close_ = {static_cast<std::uint16_t>(ws_.reason().code), std::string(ws_.reason().reason.c_str())};
      }
      return std::nullopt;
    }
    return ws_frame{ws_.got_binary(), beast::buffers_to_string(b.data())};
  }
  bool write_text(std::string_view text) override { return write(false, text); }
  bool write_binary(std::string_view bytes) override { return write(true, bytes); }
  void close(std::uint16_t code, std::string_view reason) override {
    beast::error_code ec;
    bws::close_reason why;
    why.code = code;
    why.reason = std::string(reason);
    ws_.close(why, ec);
  }
  // Shuts the socket down without closing the descriptor, which the stream still owns and closes
  // later.
  void drop() override { ::shutdown(fd_, SHUT_RDWR); }
  bool write_raw(std::string_view bytes) override {
    beast::error_code ec;
    // Goes below the websocket layer but not below TLS: on a secure connection the bytes are still
    // encrypted.
    net::write(ws_.next_layer(), net::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  void stall() override {
    // Until the client's side ends (its FIN or reset) or the peer's
    // destructor shuts the socket down; unread data stays where it is.
    pollfd p{fd_, POLLRDHUP, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
  std::optional<std::pair<std::uint16_t, std::string>> client_close() const override {
    std::lock_guard lock(m_);
    return client_close_;
  }

 private:
  bool write(bool binary, std::string_view data) {
    beast::error_code ec;
    ws_.binary(binary);
    ws_.write(net::buffer(data.data(), data.size()), ec);
    return !ec;
  }
  WS& ws_;
  int fd_;
  mutable std::mutex m_;
  std::optional<std::pair<std::uint16_t, std::string>> client_close_;
};

}  // namespace

std::string ws_handshake::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return "<none>";
}

// `m` guards the members from `stopping` to `connections`. The handler, options, TLS setup and
// port are set before the accepting thread starts and only read afterwards.
struct ws_peer::impl {
  handler on_connection;
  ws_peer_options options;
  net::io_context io;
  net::ssl::context tls{net::ssl::context::tls_server};
  bool secure = false;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;
  mutable std::mutex m;
  bool stopping = false;
  std::set<int> open_fds;
  std::vector<std::thread> sessions;
  std::vector<ws_handshake> handshakes;
  int connections = 0;

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // Taken after accept() returns, so a connection that arrives during tear-down either is in
      // open_fds before the destructor goes through it or finds `stopping` set and is dropped
      // here.
      std::lock_guard lock(m);
      if (ec || stopping) return;
      ++connections;
      open_fds.insert(socket.native_handle());
      sessions.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    // Read before the socket is moved into the stream, since a moved-from socket no longer has it.
    const int fd = socket.native_handle();
    beast::error_code ec;
    if (secure) {
      bws::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls);
      ws.next_layer().handshake(net::ssl::stream_base::server, ec);
      std::string sni;
      if (const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) sni = name;
      if (!ec) session(ws, sni, fd);
    } else {
      bws::stream<tcp::socket> ws(std::move(socket));
      session(ws, "", fd);
    }
    std::lock_guard lock(m);
    open_fds.erase(fd);
  }

  template <class WS>
  void session(WS& ws, const std::string& sni, int fd) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // The upgrade request is read by hand rather than by the websocket stream, so its headers can
    // be recorded and the upgrade declined before accept() answers it.
    http::read(ws.next_layer(), buffer, req, ec);
    if (ec) return;
    ws_handshake seen{std::string(req.target()), {}, sni};
    for (const auto& field : req) seen.headers.emplace_back(field.name_string(), field.value());
    {
      std::lock_guard lock(m);
      handshakes.push_back(seen);
    }
    if (const int status = options.refuse ? options.refuse(seen) : 0; status != 0) {
      // 11 is Beast's way of writing HTTP/1.1.
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.prepare_payload();
      http::write(ws.next_layer(), res, ec);
      return;
    }
    ws.accept(req, ec);
    if (ec) return;
    connection<WS> c(ws, std::move(seen), fd);
    on_connection(c);
  }
};

ws_peer::ws_peer(handler on_connection, ws_peer_options options) : impl_(std::make_unique<impl>()) {
  impl_->on_connection = std::move(on_connection);
  impl_->options = std::move(options);
  if (!impl_->options.cert_pem.empty()) {
    impl_->secure = true;
    impl_->tls.use_certificate_chain(net::buffer(impl_->options.cert_pem));
    impl_->tls.use_private_key(net::buffer(impl_->options.key_pem), net::ssl::context::pem);
  }
  impl_->acceptor.open(tcp::v4());
  // Set on the listening socket, so every accepted one starts with it (the
  // window it offers is agreed in the TCP handshake).
  if (impl_->options.receive_buffer_bytes > 0)
    impl_->acceptor.set_option(net::socket_base::receive_buffer_size(impl_->options.receive_buffer_bytes));
  // Port 0 lets the system choose a free one, which is read back below. Listening starts before
  // the constructor returns, so a client can connect to url() at once.
  impl_->acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([p = impl_.get()] { p->accept_loop(); });
}

ws_peer::~ws_peer() {
  {
    // The lock is released before the joins, because the accepting thread and the ending sessions
    // both need it.
    std::lock_guard lock(impl_->m);
    impl_->stopping = true;
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Joined first: only this thread adds to `sessions`, so the loop below then goes through a
  // vector that no longer changes.
  impl_->accept_thread.join();
  for (auto& t : impl_->sessions) t.join();
}

std::string ws_peer::url(const std::string& target, const std::string& host) const {
  return std::string(impl_->secure ? "wss://" : "ws://") + host + ":" + std::to_string(impl_->port) + target;
}

std::uint16_t ws_peer::port() const { return impl_->port; }

std::vector<ws_handshake> ws_peer::handshakes() const {
  std::lock_guard lock(impl_->m);
  return impl_->handshakes;
}

int ws_peer::connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->connections;
}

}  // namespace qbk::test
