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
using plain_stream = ws::stream<beast::tcp_stream>;
using tls_stream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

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
  std::unique_ptr<plain_stream> plain;
  std::unique_ptr<tls_stream> secure;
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

  // Runs f with the connection's stream, whichever kind it is. I/O thread.
  template <class F>
  void with_stream(F&& f) {
    if (plain) f(*plain);
    if (secure) f(*secure);
  }

  // Drops the TCP connection: every pending operation ends with an error.
  // I/O thread.
  void drop() {
    resolver.cancel();
    with_stream([](auto& s) {
      beast::error_code ec;
      beast::get_lowest_layer(s).socket().close(ec);
    });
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

  template <class S>
  net::awaitable<void> read_loop(S& s) {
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

  template <class S>
  net::awaitable<void> write_loop(S& s) {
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
    with_stream([this](auto& s) { net::co_spawn(io, write_loop(s), net::detached); });
  }

  // Any thread. Hands a frame to the I/O thread and waits for its outcome.
  result<void> submit(out_kind kind, std::string data, std::uint16_t code, std::chrono::milliseconds limit,
                      bool* timed_out) {
    auto item = std::make_shared<outgoing>();
    item->kind = kind;
    item->data = std::move(data);
    item->code = code;
    auto done = item->done.get_future();
    net::post(io, [this, item] { enqueue(item); });
    if (limit.count() > 0 && done.wait_for(limit) != std::future_status::ready) {
      *timed_out = true;
      net::post(io, [this] { drop(); });
    }
    return done.get();
  }

  template <class S>
  net::awaitable<void> connect_steps(S& s, result<void>& out) {
    beast::error_code ec;
    auto endpoints = co_await resolver.async_resolve(where.host, where.port,
                                                     net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      out = fail(failure_of(ec, websocket_failure::connect));
      co_return;
    }
    co_await beast::get_lowest_layer(s).async_connect(endpoints, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      out = fail(failure_of(ec, websocket_failure::connect));
      co_return;
    }
    if constexpr (std::is_same_v<S, tls_stream>) {
      SSL* ssl = s.next_layer().native_handle();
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
      s.next_layer().set_verify_mode(net::ssl::verify_peer);
      co_await s.next_layer().async_handshake(net::ssl::stream_base::client,
                                              net::redirect_error(net::use_awaitable, ec));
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
    beast::get_lowest_layer(s).expires_never();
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
    p->secure = std::make_unique<tls_stream>(p->io, p->tls);
  } else {
    p->plain = std::make_unique<plain_stream>(p->io);
  }
  p->work.emplace(p->io.get_executor());
  impl* raw = p.get();
  p->thread = std::thread([raw] { raw->io.run(); });

  auto outcome = std::make_shared<std::promise<result<void>>>();
  auto ready = outcome->get_future();
  raw->with_stream([raw, outcome](auto& s) {
    net::co_spawn(
        raw->io,
        [raw, &s, outcome]() -> net::awaitable<void> {
          result<void> out = ws_fail(websocket_failure::other, "not connected", raw->options.url);
          co_await raw->connect_steps(s, out);
          if (out) net::co_spawn(raw->io, raw->read_loop(s), net::detached);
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
  {
    std::lock_guard lock(impl_->m);
    if (impl_->local_closed) return ws_fail(websocket_failure::closed, "the connection was closed", impl_->options.url);
  }
  bool timed_out = false;
  return impl_->submit(impl::out_kind::text, std::string(text), 0, std::chrono::milliseconds(0), &timed_out);
}

result<void> websocket::send_binary(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(impl_->m);
    if (impl_->local_closed) return ws_fail(websocket_failure::closed, "the connection was closed", impl_->options.url);
  }
  bool timed_out = false;
  return impl_->submit(impl::out_kind::binary, std::string(bytes.begin(), bytes.end()), 0,
                       std::chrono::milliseconds(0), &timed_out);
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
  bool timed_out = false;
  auto closed = impl_->submit(impl::out_kind::close, std::string(reason), code, impl_->options.close_timeout,
                              &timed_out);
  if (timed_out) return ws_fail(websocket_failure::timeout, "the peer did not answer the close in time",
                                impl_->options.url);
  return closed;
}

std::optional<websocket_close_reason> websocket::peer_close() const {
  std::lock_guard lock(impl_->m);
  return impl_->peer_close;
}

}  // namespace qbk::platform
