// <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without
// including it, which GCC 12's headers no longer pull in on their own.
#include <utility>

#include "platform/websocket.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/curl/request_rules.hpp"
#include "platform/http.hpp"

namespace qbk::platform {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = net::ip::tcp;
using tls_layer = beast::ssl_stream<beast::tcp_stream>;

// The layer under the websocket: plain TCP (ws:// to this computer) or TLS
// over TCP, chosen at run time. With one layer type the websocket's own
// operations (framing, the upgrade, the close, each composed operation of
// every read and write) are built once rather than once per kind of
// connection, which is a sixth of the executable.
class tcp_or_tls {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit tcp_or_tls(net::io_context& io) : plain_(std::in_place, io) {}
  tcp_or_tls(net::io_context& io, net::ssl::context& tls) : tls_(std::make_unique<tls_layer>(io, tls)) {}

  executor_type get_executor() { return tcp().get_executor(); }
  beast::tcp_stream& tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }
  tls_layer* tls() { return tls_.get(); }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto&& h, const MutableBuffers& b) {
          if (tls_) tls_->async_read_some(b, std::forward<decltype(h)>(h));
          else plain_->async_read_some(b, std::forward<decltype(h)>(h));
        },
        handler, buffers);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto&& h, const ConstBuffers& b) {
          if (tls_) tls_->async_write_some(b, std::forward<decltype(h)>(h));
          else plain_->async_write_some(b, std::forward<decltype(h)>(h));
        },
        handler, buffers);
  }

 private:
  std::optional<beast::tcp_stream> plain_;
  std::unique_ptr<tls_layer> tls_;
};

// The websocket's hook for ending the layer: the TLS shutdown, then TCP's.
template <class Handler>
void async_teardown(beast::role_type role, tcp_or_tls& s, Handler&& handler) {
  using ws::async_teardown;
  if (tls_layer* tls = s.tls()) async_teardown(role, *tls, std::forward<Handler>(handler));
  else async_teardown(role, s.tcp(), std::forward<Handler>(handler));
}

// What the websocket's own time-outs close.
void beast_close_socket(tcp_or_tls& s) { beast::close_socket(s.tcp()); }

// Without permessage-deflate: it is never offered, and its inflate and deflate
// code would otherwise be built in.
using ws_stream = ws::stream<tcp_or_tls, false>;

unexpected_error ws_fail(websocket_failure kind, std::string message, const std::string& where) {
  return fail("websocket", std::move(message), where, static_cast<long>(kind));
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_handshake_header(std::string_view name) {
  for (std::string_view own : {"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                               "Sec-WebSocket-Extensions", "Sec-WebSocket-Accept"}) {
    if (same_name(name, own)) return true;
  }
  return false;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  (void)net::ip::make_address(host, ec);
  return !ec;
}

// What connect() decided from the options before any I/O.
struct plan {
  bool secure = false;
  std::string host;         // without IPv6 brackets: for name lookup and certificate checks
  std::string host_header;  // as the Host header: brackets kept, port when not the default
  std::string port;
  std::string target;
};

}  // namespace

struct websocket::impl {
  websocket_options options;
  plan where;
  net::io_context io{1};
  net::ssl::context tls{net::ssl::context::tls_client};
  tcp::resolver resolver{io};
  std::unique_ptr<ws_stream> stream;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread thread;

  // Receiving side, shared with callers' threads.
  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<websocket_message> inbox;
  bool ended = false;  // the read loop has stopped
  error end_error;
  bool local_closed = false;  // close() was called
  std::optional<websocket_close_reason> peer_close;

  // Sending side, touched on the I/O thread only.
  enum class out_kind { text, binary, close };
  struct outgoing {
    out_kind kind;
    std::string data;
    std::uint16_t code = 0;
    std::promise<result<void>> done;
  };
  std::deque<std::shared_ptr<outgoing>> outq;
  bool writing = false;

  ~impl() { shut_down(); }

  // Drops the TCP connection: every pending operation ends with an error.
  // I/O thread.
  void drop() {
    resolver.cancel();
    if (stream) {
      beast::error_code ec;
      stream->next_layer().tcp().socket().close(ec);
    }
  }

  void shut_down() {
    if (!thread.joinable()) return;
    net::post(io, [this] { drop(); });
    work.reset();
    thread.join();
  }

  void end_with(error e) {
    std::lock_guard lock(m);
    if (!ended) {
      ended = true;
      end_error = std::move(e);
    }
    cv.notify_all();
  }

  error failure_of(const beast::error_code& ec, websocket_failure kind) const {
    return error{"websocket", static_cast<long>(kind), ec.message(), options.url};
  }

  // The kind of a read or write error on an established connection.
  websocket_failure kind_of(const beast::error_code& ec) const {
    if (ec == ws::error::closed) return websocket_failure::closed;
    if (ec == ws::error::message_too_big || ec == ws::error::buffer_overflow) return websocket_failure::too_large;
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) return websocket_failure::ended;
    return websocket_failure::network;
  }

  net::awaitable<void> read_loop(ws_stream& s) {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      co_await s.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        const auto kind = kind_of(ec);
        std::string message = ec.message();
        if (kind == websocket_failure::closed) {
          const auto& r = s.reason();
          std::lock_guard lock(m);
          peer_close = websocket_close_reason{static_cast<std::uint16_t>(r.code), std::string(r.reason.c_str())};
          message = local_closed ? "the connection was closed"
                                 : "closed by the peer: " + std::to_string(r.code) +
                                       (r.reason.empty() ? std::string() : " " + std::string(r.reason.c_str()));
        }
        end_with(error{"websocket", static_cast<long>(kind), message, options.url});
        co_return;
      }
      std::lock_guard lock(m);
      inbox.push_back(websocket_message{s.got_binary(), beast::buffers_to_string(buffer.data())});
      cv.notify_all();
    }
  }

  net::awaitable<void> write_loop(ws_stream& s) {
    while (!outq.empty()) {
      auto item = outq.front();
      outq.pop_front();
      beast::error_code ec;
      if (item->kind == out_kind::close) {
        ws::close_reason why;
        why.code = item->code;
        why.reason = item->data;  // at most 123 bytes, checked by close()
        co_await s.async_close(why, net::redirect_error(net::use_awaitable, ec));
        // The close ends the connection whatever the peer did.
        drop();
        if (ec && ec != ws::error::closed && ec != net::error::operation_aborted) {
          item->done.set_value(fail(failure_of(ec, websocket_failure::network)));
        } else {
          item->done.set_value(result<void>{});
        }
        continue;
      }
      s.binary(item->kind == out_kind::binary);
      co_await s.async_write(net::buffer(item->data), net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        item->done.set_value(fail(failure_of(ec, kind_of(ec))));
      } else {
        item->done.set_value(result<void>{});
      }
    }
    writing = false;
  }

  // I/O thread. Queues one outgoing frame; writes go out one at a time.
  void enqueue(std::shared_ptr<outgoing> item) {
    outq.push_back(std::move(item));
    if (writing) return;
    writing = true;
    net::co_spawn(io, write_loop(*stream), net::detached);
  }

  // Any thread. Hands a frame to the I/O thread and waits for its outcome, at
  // most `limit`: a write that the peer does not take in that time (its
  // buffers are full, the network drops everything) holds every frame behind
  // it for good, so the connection is dropped as broken. `stalled` is the
  // failure the connection then ends with.
  result<void> submit(out_kind kind, std::string data, std::uint16_t code, std::chrono::milliseconds limit,
                      const std::string& stalled) {
    auto item = std::make_shared<outgoing>();
    item->kind = kind;
    item->data = std::move(data);
    item->code = code;
    auto done = item->done.get_future();
    net::post(io, [this, item] { enqueue(item); });
    if (done.wait_for(limit) == std::future_status::ready) return done.get();
    end_with(error{"websocket", static_cast<long>(websocket_failure::network), stalled, options.url});
    net::post(io, [this] { drop(); });
    // The drop ends the write under way at once; the item itself stays with
    // the write loop, so a caller that stops waiting leaves nothing dangling.
    if (done.wait_for(options.close_timeout) == std::future_status::ready) (void)done.get();
    return ws_fail(websocket_failure::timeout, stalled, options.url);
  }

  // Any thread. A frame of a caller's send: refused at once on a closed or
  // ended connection, else submitted with the send time-out.
  result<void> send(out_kind kind, std::string data) {
    {
      std::lock_guard lock(m);
      if (local_closed) return ws_fail(websocket_failure::closed, "the connection was closed", options.url);
      if (ended) return fail(end_error);
    }
    return submit(kind, std::move(data), 0, options.send_timeout,
                  "the peer took no data for " + std::to_string(options.send_timeout.count()) + " ms");
  }

  net::awaitable<void> connect_steps(ws_stream& s, result<void>& out) {
    beast::error_code ec;
    auto endpoints = co_await resolver.async_resolve(where.host, where.port,
                                                     net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      out = fail(failure_of(ec, websocket_failure::connect));
      co_return;
    }
    co_await s.next_layer().tcp().async_connect(endpoints, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      out = fail(failure_of(ec, websocket_failure::connect));
      co_return;
    }
    if (options.send_buffer_bytes > 0) {
      s.next_layer().tcp().socket().set_option(net::socket_base::send_buffer_size(options.send_buffer_bytes), ec);
    }
    if (tls_layer* tls = s.next_layer().tls()) {
      SSL* ssl = tls->native_handle();
      // SNI carries names only, never an address literal.
      if (!is_ip_literal(where.host)) SSL_set_tlsext_host_name(ssl, where.host.c_str());
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      const int set = is_ip_literal(where.host) ? X509_VERIFY_PARAM_set1_ip_asc(param, where.host.c_str())
                                                : X509_VERIFY_PARAM_set1_host(param, where.host.c_str(), 0);
      if (set != 1) {
        out = ws_fail(websocket_failure::tls, "could not set the host name to verify", options.url);
        co_return;
      }
      tls->set_verify_mode(net::ssl::verify_peer);
      co_await tls->async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        std::string message = ec.message();
        const long verdict = SSL_get_verify_result(ssl);
        if (verdict != X509_V_OK) message += std::string(" (") + X509_verify_cert_error_string(verdict) + ")";
        out = ws_fail(websocket_failure::tls, message, options.url);
        co_return;
      }
    }
    s.set_option(ws::stream_base::decorator([headers = options.headers](ws::request_type& req) {
      for (const auto& [name, value] : headers) req.insert(name, value);
    }));
    s.read_message_max(options.max_message_bytes);
    ws::response_type response;
    co_await s.async_handshake(response, where.host_header, where.target,
                               net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      if (ec == ws::error::upgrade_declined) {
        out = ws_fail(websocket_failure::handshake, "upgrade refused: HTTP " + std::to_string(response.result_int()),
                      options.url);
      } else {
        out = fail(failure_of(ec, websocket_failure::handshake));
      }
      co_return;
    }
    // From here the websocket's own timers apply: the close handshake is
    // bounded by close(), and an idle connection is the caller's to judge.
    s.next_layer().tcp().expires_never();
    ws::stream_base::timeout t = ws::stream_base::timeout::suggested(beast::role_type::client);
    t.handshake_timeout = options.close_timeout;
    s.set_option(t);
    out = result<void>{};
  }
};

websocket::websocket(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
websocket::~websocket() = default;

result<std::unique_ptr<websocket>> websocket::connect(const websocket_options& options) {
  auto parts = curl_rules::split_url(options.url);
  if (!parts) return ws_fail(websocket_failure::refused_input, parts.error().message, options.url);
  plan where;
  if (parts->scheme == "wss") {
    where.secure = true;
  } else if (parts->scheme != "ws" || !is_loopback_host(parts->host)) {
    return ws_fail(websocket_failure::refused_input,
                   "only wss URLs are allowed (plain ws only to this computer)", options.url);
  }
  for (const auto& [name, value] : options.headers) {
    if (name.empty() || !is_safe_header_text(name) || name.find(':') != std::string::npos ||
        !is_safe_header_text(value)) {
      // The value itself is never echoed: it may be a credential.
      return ws_fail(websocket_failure::refused_input, "header " + name + " holds control characters", options.url);
    }
    if (is_handshake_header(name)) {
      return ws_fail(websocket_failure::refused_input, "header " + name + " is the handshake's own", options.url);
    }
  }
  where.host = parts->host;
  if (where.host.size() > 2 && where.host.front() == '[' && where.host.back() == ']') {
    where.host = where.host.substr(1, where.host.size() - 2);
  }
  where.port = parts->port.empty() ? (where.secure ? "443" : "80") : parts->port;
  where.host_header = parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
  where.target = parts->target;

  auto p = std::make_unique<impl>();
  p->options = options;
  p->where = where;
  if (where.secure) {
    beast::error_code ec;
    p->tls.set_default_verify_paths(ec);
    if (ec) return ws_fail(websocket_failure::tls, "system certificates: " + ec.message(), options.url);
    if (!options.extra_ca_file.empty()) {
      p->tls.load_verify_file(options.extra_ca_file, ec);
      if (ec) return ws_fail(websocket_failure::tls, "certificate file: " + ec.message(), options.extra_ca_file);
    }
    p->tls.set_verify_mode(net::ssl::verify_peer);
    p->stream = std::make_unique<ws_stream>(p->io, p->tls);
  } else {
    p->stream = std::make_unique<ws_stream>(p->io);
  }
  p->work.emplace(p->io.get_executor());
  impl* raw = p.get();
  p->thread = std::thread([raw] { raw->io.run(); });

  auto outcome = std::make_shared<std::promise<result<void>>>();
  auto ready = outcome->get_future();
  net::co_spawn(
      raw->io,
      [raw, outcome]() -> net::awaitable<void> {
        result<void> out = ws_fail(websocket_failure::other, "not connected", raw->options.url);
        co_await raw->connect_steps(*raw->stream, out);
        if (out) net::co_spawn(raw->io, raw->read_loop(*raw->stream), net::detached);
        outcome->set_value(std::move(out));
      },
      [raw, outcome](std::exception_ptr e) {
        if (!e) return;
        try {
          outcome->set_value(ws_fail(websocket_failure::other, "connect failed", raw->options.url));
        } catch (const std::future_error&) {
          // The steps had already given their outcome.
        }
      });
  bool timed_out = false;
  if (ready.wait_for(options.connect_timeout) != std::future_status::ready) {
    timed_out = true;
    // Ends the lookup, connect or handshake under way; the steps then finish
    // with an error promptly.
    net::post(raw->io, [raw] { raw->drop(); });
  }
  result<void> connected = ready.get();
  if (timed_out && !connected) {
    return ws_fail(websocket_failure::timeout, "no connection within the time-out", options.url);
  }
  if (!connected) return fail(connected.error());
  return std::unique_ptr<websocket>(new websocket(std::move(p)));
}

result<void> websocket::send_text(std::string_view text) {
  return impl_->send(impl::out_kind::text, std::string(text));
}

result<void> websocket::send_binary(std::span<const std::uint8_t> bytes) {
  return impl_->send(impl::out_kind::binary, std::string(bytes.begin(), bytes.end()));
}

result<websocket_message> websocket::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->m);
  impl_->cv.wait_for(lock, timeout, [this] {
    return !impl_->inbox.empty() || impl_->ended || impl_->local_closed;
  });
  if (!impl_->inbox.empty()) {
    websocket_message message = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return message;
  }
  // After close() the read loop ends with whatever dropping the socket gave
  // it; for the caller the connection was simply closed.
  if (impl_->local_closed) return ws_fail(websocket_failure::closed, "the connection was closed", impl_->options.url);
  if (impl_->ended) return fail(impl_->end_error);
  return ws_fail(websocket_failure::timeout, "no message within the time-out", impl_->options.url);
}

result<void> websocket::close(std::uint16_t code, std::string_view reason) {
  // The frame holds at most 125 bytes, two of them for the code.
  if (reason.size() > 123) {
    return ws_fail(websocket_failure::refused_input, "a close reason holds at most 123 bytes", impl_->options.url);
  }
  {
    std::lock_guard lock(impl_->m);
    const bool already = impl_->local_closed || impl_->ended;
    impl_->local_closed = true;
    impl_->cv.notify_all();
    if (already) return {};
  }
  return impl_->submit(impl::out_kind::close, std::string(reason), code, impl_->options.close_timeout,
                       "the peer did not answer the close in time");
}

std::optional<websocket_close_reason> websocket::peer_close() const {
  std::lock_guard lock(impl_->m);
  return impl_->peer_close;
}

}  // namespace qbk::platform
