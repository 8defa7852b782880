// A websocket client connection (Boost.Beast behind this interface).
//
// wss:// always verifies the server: the system's trusted certificates, the
// host name sent by SNI and checked against the certificate. Plain ws:// is
// refused unless the host is a loopback address. The caller's handshake
// headers (Authorization, X-Email, ...) follow the upgrade's own ones; names
// the handshake sets itself (Host, Upgrade, Connection, Sec-WebSocket-*) and
// values with control bytes are refused before anything is sent.
//
// Each connection runs its own I/O loop on a thread of its own; every member
// below may be called from any thread. Messages arriving between receive()
// calls wait in order in the connection. Destroying a connection that was not
// closed drops it without a close frame. No member waits without a bound:
// connect, send, close and receive each have their time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

struct websocket_options {
  std::string url;  // wss://host[:port]/path?query, or ws:// to this computer
  std::vector<std::pair<std::string, std::string>> headers;  // added to the upgrade request in this order
  // Name lookup, TCP connect, TLS and the upgrade together. A name lookup
  // that hangs is cancelled but may hold connect() until the system
  // resolver gives up (getaddrinfo cannot be interrupted).
  std::chrono::milliseconds connect_timeout{30000};
  // How long close() waits for the peer's answering close frame.
  std::chrono::milliseconds close_timeout{5000};
  // How long a send may wait for its frame (and the frames queued before it)
  // to be handed to the socket. A peer that stops reading, or a network that
  // drops everything, fills the buffers and then holds every write: past this
  // the connection is dropped as broken and the send fails with a time-out.
  std::chrono::milliseconds send_timeout{10000};
  // The socket's send buffer in bytes (SO_SNDBUF); 0 leaves the system's.
  // Tests make it small, so that a peer that stops reading fills it at once.
  int send_buffer_bytes = 0;
  // A larger incoming message ends the connection (close code 1009).
  std::size_t max_message_bytes = 16 * 1024 * 1024;
  // Tests only: a PEM file of certificate authorities trusted besides the
  // system's, for a local TLS peer with a certificate of its own making.
  std::string extra_ca_file;
};

// Failure kinds, in error::code of category "websocket"; error::message holds
// the library's own description.
enum class websocket_failure : long {
  other = 0,
  timeout = 1,        // connect_timeout, a receive() wait, send_timeout or close_timeout ran out
  connect = 2,        // the host could not be resolved or reached
  refused_input = 3,  // a URL or header we do not send
  tls = 4,            // the TLS handshake failed, certificate checks included
  handshake = 5,      // the server did not accept the upgrade
  closed = 6,         // the connection has ended (a close frame, or close())
  too_large = 7,      // an incoming message over max_message_bytes
  network = 8,        // the connection broke
  ended = 9,          // the peer ended the stream without a close frame
};

struct websocket_message {
  bool binary = false;
  std::string data;
};

struct websocket_close_reason {
  std::uint16_t code = 0;
  std::string reason;
};

class websocket {
 public:
  // any thread; blocks until the upgrade has succeeded or failed.
  static result<std::unique_ptr<websocket>> connect(const websocket_options& options);
  ~websocket();
  websocket(const websocket&) = delete;
  websocket& operator=(const websocket&) = delete;

  // any thread; blocks until the message has been handed to the socket, at
  // most send_timeout: then the connection is dropped (it has ended, and a
  // receive() says so) and the failure is a time-out. Messages from several
  // threads go out whole, one after the other. On an ended connection: at
  // once, the failure it ended with.
  result<void> send_text(std::string_view text);
  result<void> send_binary(std::span<const std::uint8_t> bytes);

  // any thread; the next message, waiting at most timeout (a time-out leaves
  // the connection usable). Once the connection has ended, the messages that
  // arrived before the end come first, then a failure saying how it ended.
  result<websocket_message> receive(std::chrono::milliseconds timeout);

  // any thread. Sends a close frame and waits (up to close_timeout) for the
  // peer's answer; a receive() blocked on another thread returns closed at
  // once. After close_timeout the connection is dropped and the failure is
  // a time-out. Closing an ended connection succeeds at once. The reason
  // holds at most 123 bytes (the frame's limit); a longer one is refused.
  result<void> close(std::uint16_t code, std::string_view reason);

  // any thread. The code and reason of the peer's close frame, once one came.
  std::optional<websocket_close_reason> peer_close() const;

  struct impl;

 private:
  explicit websocket(std::unique_ptr<impl> p);
  std::unique_ptr<impl> impl_;
};

}  // namespace qbk::platform
