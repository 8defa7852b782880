// A websocket server on 127.0.0.1 (any port), plain or TLS, whose every
// connection runs a test's handler on a thread of its own:
//
//   qbk::test::ws_peer peer([](qbk::test::ws_peer_connection& c) {
//     while (auto frame = c.read()) c.write_text(frame->data);  // echo
//   });
//   ... connect the code under test to peer.url("/path?query") ...
//
// The handler reads and writes blocking; when it returns, the connection is
// dropped (no close frame unless it sent one). The destructor ends every
// connection (a blocked read returns none) and joins every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbk::test {

struct ws_frame {
  bool binary = false;
  std::string data;
  bool operator==(const ws_frame&) const = default;
};

struct ws_handshake {
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string sni;     // the TLS server name the client asked for
  // The first header of that name (case-insensitive), or "<none>".
  std::string header(std::string_view name) const;
};

class ws_peer_connection {
 public:
  virtual ~ws_peer_connection() = default;
  const ws_handshake& handshake() const { return handshake_; }
  // Blocks for the next frame; none once the connection has ended.
  virtual std::optional<ws_frame> read() = 0;
  virtual bool write_text(std::string_view text) = 0;
  virtual bool write_binary(std::string_view bytes) = 0;
  // Sends a close frame (code 0: one without code and reason); a read then
  // ends with the client's answer.
  virtual void close(std::uint16_t code, std::string_view reason) = 0;
  // Ends the TCP stream without a close frame.
  virtual void drop() = 0;
  // Writes `bytes` as they stand, without framing: a test's own frames, such
  // as ones a well-behaved server never sends.
  virtual bool write_raw(std::string_view bytes) = 0;
  // Reads nothing more, yet keeps the connection open, until the client ends
  // it or the peer stops: what the client sends piles up in the buffers, as
  // behind a peer that hangs or a network that drops everything.
  virtual void stall() = 0;
  // The client's close frame, once one came: code (0 when it had none) and reason.
  virtual std::optional<std::pair<std::uint16_t, std::string>> client_close() const = 0;

 protected:
  ws_handshake handshake_;
};

struct ws_peer_options {
  std::string cert_pem, key_pem;  // TLS when set (the server's chain and key)
  // An HTTP status to decline the upgrade with, or 0 to accept it.
  std::function<int(const ws_handshake&)> refuse;
  // The receive buffer of every connection (SO_RCVBUF); 0: the system's.
  // Small, a peer that stalls holds the client's writes after a few kB.
  int receive_buffer_bytes = 0;
};

class ws_peer {
 public:
  using handler = std::function<void(ws_peer_connection&)>;
  explicit ws_peer(handler on_connection, ws_peer_options options = {});
  ~ws_peer();
  ws_peer(const ws_peer&) = delete;
  ws_peer& operator=(const ws_peer&) = delete;

  // "ws://127.0.0.1:<port><target>" (wss:// with TLS; `host` replaces the address).
  std::string url(const std::string& target, const std::string& host = "127.0.0.1") const;
  std::uint16_t port() const;
  // Every upgrade request seen, declined ones included.
  std::vector<ws_handshake> handshakes() const;
  int connections() const;  // TCP connections accepted

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace qbk::test
