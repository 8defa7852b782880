// The websocket client against a real websocket server on loopback (Beast,
// plain and TLS with certificates made here): messages both ways, sends from
// many threads, closing from either side, time-outs, refused inputs, and the
// certificate checks (untrusted issuer, host-name mismatch, trusted CA).
#include <utility>  // before Boost.Asio: Boost 1.74 needs std::exchange declared

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/websocket.hpp"

using namespace qbk::platform;
using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace bws = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// ---- certificates made for the test -------------------------------------

struct key_and_cert {
  std::string key_pem, cert_pem;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~key_and_cert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A CA when issuer is null (self-signed), else a server certificate for alt_names.
void make_cert(key_and_cert& out, const char* common_name, const key_and_cert* issuer, const char* alt_names) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  X509_set_version(out.cert, 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600 * 24);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer_cert = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer_cert));
  if (!issuer) {
    add_ext(out.cert, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(out.cert, signer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(out.cert, signer_cert, NID_ext_key_usage, "serverAuth");
    add_ext(out.cert, signer_cert, NID_subject_alt_name, alt_names);
  }
  X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
  out.key_pem = pem_of(out.key);
  out.cert_pem = pem_of(out.cert);
}

// ---- the websocket peer -------------------------------------------------

struct handshake_seen {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string sni;
};

// Echoes every message with its type. "close please" answers "one" and then
// closes with 4000 "server says bye". The target "/refuse" declines the
// upgrade with 401.
class ws_peer {
 public:
  explicit ws_peer(const key_and_cert* tls = nullptr) : tls_(net::ssl::context::tls_server) {
    if (tls) {
      secure_ = true;
      tls_.use_certificate_chain(net::buffer(tls->cert_pem));
      tls_.use_private_key(net::buffer(tls->key_pem), net::ssl::context::pem);
    }
    acceptor_.open(tcp::v4());
    acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~ws_peer() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accept_thread_.join();
    for (auto& t : sessions_) t.join();
  }

  std::string url(const std::string& host, const std::string& target = "/") const {
    return std::string(secure_ ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + target;
  }
  std::vector<handshake_seen> handshakes() const {
    std::lock_guard lock(m_);
    return handshakes_;
  }
  // The close frames seen so far, waiting up to 5 s for at least one: the
  // server notes a close only after it has answered it.
  std::vector<std::pair<std::uint16_t, std::string>> closes() const {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(m_);
        if (!closes_.empty()) return closes_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(m_);
    return received_;
  }
  int connections() const {
    std::lock_guard lock(m_);
    return connections_;
  }

 private:
  void accept_loop() {
    for (;;) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      std::lock_guard lock(m_);
      if (ec || stopping_) return;
      ++connections_;
      open_fds_.insert(socket.native_handle());
      sessions_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    beast::error_code ec;
    if (secure_) {
      bws::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls_);
      ws.next_layer().handshake(net::ssl::stream_base::server, ec);
      std::string sni;
      if (const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) sni = name;
      if (!ec) session(ws, sni);
    } else {
      bws::stream<tcp::socket> ws(std::move(socket));
      session(ws, "");
    }
    std::lock_guard lock(m_);
    open_fds_.erase(fd);
  }

  template <class WS>
  void session(WS& ws, const std::string& sni) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(ws.next_layer(), buffer, req, ec);
    if (ec) return;
    handshake_seen seen{std::string(req.target()), {}, sni};
    for (const auto& field : req) seen.headers.emplace_back(field.name_string(), field.value());
    {
      std::lock_guard lock(m_);
      handshakes_.push_back(seen);
    }
    if (req.target() == "/refuse") {
      http::response<http::string_body> res{http::status::unauthorized, 11};
      res.prepare_payload();
      http::write(ws.next_layer(), res, ec);
      return;
    }
    ws.accept(req, ec);
    if (ec) return;
    for (;;) {
      beast::flat_buffer b;
      ws.read(b, ec);
      if (ec) {
        if (ec == bws::error::closed) {
          std::lock_guard lock(m_);
          closes_.emplace_back(ws.reason().code, std::string(ws.reason().reason.c_str()));
        }
        return;
      }
      std::string data = beast::buffers_to_string(b.data());
      const bool binary = ws.got_binary();
      {
        std::lock_guard lock(m_);
        received_.push_back(data);
      }
      if (!binary && data == "close please") {
        ws.text(true);
        ws.write(net::buffer(std::string("one")), ec);
        ws.close(bws::close_reason(static_cast<bws::close_code>(4000), "server says bye"), ec);
        continue;  // the read then ends with the client's answering close
      }
      ws.binary(binary);
      ws.write(net::buffer(data), ec);
      if (ec) return;
    }
  }

  net::io_context io_;
  net::ssl::context tls_;
  bool secure_ = false;
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex m_;
  bool stopping_ = false;
  std::set<int> open_fds_;
  std::vector<std::thread> sessions_;
  std::vector<handshake_seen> handshakes_;
  std::vector<std::pair<std::uint16_t, std::string>> closes_;
  std::vector<std::string> received_;
  int connections_ = 0;
};

websocket_failure kind_of(const qbk::error& e) { return static_cast<websocket_failure>(e.code); }

std::unique_ptr<websocket> open(const websocket_options& o) {
  auto c = websocket::connect(o);
  EXPECT_TRUE(c) << c.error().describe();
  return c ? std::move(*c) : nullptr;
}

}  // namespace

TEST(Websocket, CarriesTextAndBinaryWithTheCallersHandshakeHeaders) {
  ws_peer peer;
  websocket_options o;
  o.url = peer.url("127.0.0.1", "/v1/listen?encoding=linear16&sample_rate=16000");
  o.headers = {{"Authorization", "Token k-1"}, {"X-Meeting-Id", "m-7"}};
  auto ws = open(o);
  ASSERT_TRUE(ws);

  ASSERT_TRUE(ws->send_text(R"({"type":"KeepAlive"})"));
  const std::vector<std::uint8_t> audio{0, 1, 0, 0xff, 0x80};
  ASSERT_TRUE(ws->send_binary(audio));
  auto text = ws->receive(5s);
  ASSERT_TRUE(text) << text.error().describe();
  EXPECT_FALSE(text->binary);
  EXPECT_EQ(text->data, R"({"type":"KeepAlive"})");
  auto bin = ws->receive(5s);
  ASSERT_TRUE(bin) << bin.error().describe();
  EXPECT_TRUE(bin->binary);
  EXPECT_EQ(bin->data, std::string(audio.begin(), audio.end()));

  const auto hs = peer.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/v1/listen?encoding=linear16&sample_rate=16000");
  auto header = [&](const std::string& name) {
    for (const auto& [k, v] : hs[0].headers) {
      if (k == name) return v;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(header("Authorization"), "Token k-1");
  EXPECT_EQ(header("X-Meeting-Id"), "m-7");
  const std::string url = peer.url("127.0.0.1");
  EXPECT_EQ(header("Host"), url.substr(5, url.size() - 6));  // "127.0.0.1:<port>"
  EXPECT_TRUE(ws->close(1000, "done"));
}

TEST(Websocket, MessagesSentFromManyThreadsArriveWholeAndInTheirOrder) {
  ws_peer peer;
  websocket_options o;
  o.url = peer.url("127.0.0.1");
  auto ws = open(o);
  ASSERT_TRUE(ws);
  constexpr int threads = 4, each = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        // Large enough to be written in several pieces.
        const std::string msg = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(20000, 'a' + t);
        ASSERT_TRUE(ws->send_text(msg));
      }
    });
  }
  std::vector<int> next(threads, 0);
  for (int n = 0; n < threads * each; ++n) {
    auto m = ws->receive(10s);
    ASSERT_TRUE(m) << m.error().describe();
    const int t = std::stoi(m->data);
    const auto second = m->data.find(':', 2);
    EXPECT_EQ(std::stoi(m->data.substr(m->data.find(':') + 1)), next[t]++);
    EXPECT_EQ(m->data.substr(second + 1), std::string(20000, 'a' + t));
  }
  for (auto& s : senders) s.join();
}

TEST(Websocket, CloseFromAnotherThreadEndsABlockedReceive) {
  ws_peer peer;
  websocket_options o;
  o.url = peer.url("localhost", "/ws/meeting-stream");
  auto ws = open(o);
  ASSERT_TRUE(ws);
  std::optional<qbk::error> ended;
  std::thread reader([&] {
    auto m = ws->receive(30s);
    if (!m) ended = m.error();
  });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(ws->close(1000, "capture stopped"));
  reader.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(kind_of(*ended), websocket_failure::closed);
  EXPECT_EQ(peer.closes(), (std::vector<std::pair<std::uint16_t, std::string>>{{1000, "capture stopped"}}));
  auto after = ws->send_text("late");
  ASSERT_FALSE(after);
  EXPECT_EQ(kind_of(after.error()), websocket_failure::closed);
  EXPECT_TRUE(ws->close(1000, "again"));  // closing a closed connection succeeds
}

TEST(Websocket, ThePeersCloseComesAfterItsLastMessagesWithItsCodeAndReason) {
  ws_peer peer;
  websocket_options o;
  o.url = peer.url("127.0.0.1");
  auto ws = open(o);
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->send_text("close please"));
  std::this_thread::sleep_for(100ms);  // let the close arrive before reading
  auto first = ws->receive(5s);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(first->data, "one");
  auto end = ws->receive(5s);
  ASSERT_FALSE(end);
  EXPECT_EQ(kind_of(end.error()), websocket_failure::closed);
  EXPECT_EQ(end.error().message, "closed by the peer: 4000 server says bye");
  ASSERT_TRUE(ws->peer_close());
  EXPECT_EQ(ws->peer_close()->code, 4000);
  EXPECT_EQ(ws->peer_close()->reason, "server says bye");
  EXPECT_TRUE(ws->close(1000, ""));
}

TEST(Websocket, AReceiveTimeOutLeavesTheConnectionUsable) {
  ws_peer peer;
  websocket_options o;
  o.url = peer.url("127.0.0.1");
  auto ws = open(o);
  ASSERT_TRUE(ws);
  auto none = ws->receive(50ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(kind_of(none.error()), websocket_failure::timeout);
  ASSERT_TRUE(ws->send_text("still here"));
  auto m = ws->receive(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "still here");
}

TEST(Websocket, RefusesWhatItMustNotSend) {
  ws_peer peer;
  struct row {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<row> rows = {
      {"plain ws to another host", "ws://example.com/v1/listen", {}},
      {"plain ws to a look-alike name", "ws://127.evil.example/", {}},
      {"http scheme", "http://127.0.0.1:1/", {}},
      {"not a URL", "wss://", {}},
      {"CR LF in a value", peer.url("127.0.0.1"), {{"Authorization", "Token a\r\nX-Admin: 1"}}},
      {"the handshake's own Host", peer.url("127.0.0.1"), {{"Host", "elsewhere"}}},
      {"the handshake's own key", peer.url("127.0.0.1"), {{"sec-websocket-key", "x"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    websocket_options o;
    o.url = row.url;
    o.headers = row.headers;
    auto c = websocket::connect(o);
    ASSERT_FALSE(c);
    EXPECT_EQ(kind_of(c.error()), websocket_failure::refused_input) << c.error().describe();
    EXPECT_EQ(c.error().message.find("Token a"), std::string::npos);
  }
  EXPECT_EQ(peer.connections(), 0);

  websocket_options o;
  o.url = peer.url("127.0.0.1", "/refuse");
  auto refused = websocket::connect(o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(kind_of(refused.error()), websocket_failure::handshake);
  EXPECT_EQ(refused.error().message, "upgrade refused: HTTP 401");
}

class WebsocketTls : public ::testing::Test {
 protected:
  void SetUp() override {
    make_cert(ca, "Quillbrook test CA", nullptr, nullptr);
    make_cert(localhost, "localhost", &ca, "DNS:localhost");
    make_cert(other, "other.example", &ca, "DNS:other.example");
    dir = std::filesystem::temp_directory_path() / ("qbk-ws-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ca_file = (dir / "ca.pem").string();
    std::ofstream(ca_file) << ca.cert_pem;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  key_and_cert ca, localhost, other;
  std::filesystem::path dir;
  std::string ca_file;
};

TEST_F(WebsocketTls, VerifiesTheIssuerAndTheHostName) {
  ws_peer for_localhost(&localhost);
  ws_peer for_other(&other);
  struct row {
    const char* name;
    std::string url;
    bool trust_test_ca;
    bool connects;
    const char* verdict;  // part of the failure message
  };
  const std::vector<row> rows = {
      {"issuer unknown to the system", for_localhost.url("localhost", "/s"), false, false, "local issuer"},
      {"trusted issuer, matching name", for_localhost.url("localhost", "/s"), true, true, ""},
      {"trusted issuer, name of another host", for_other.url("localhost", "/s"), true, false, "hostname mismatch"},
      {"trusted issuer, address not in the certificate", for_localhost.url("127.0.0.1", "/s"), true, false,
       "IP address mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    websocket_options o;
    o.url = row.url;
    if (row.trust_test_ca) o.extra_ca_file = ca_file;
    o.connect_timeout = 10s;
    auto c = websocket::connect(o);
    if (!row.connects) {
      ASSERT_FALSE(c);
      EXPECT_EQ(kind_of(c.error()), websocket_failure::tls);
      EXPECT_NE(c.error().message.find(row.verdict), std::string::npos) << c.error().message;
      continue;
    }
    ASSERT_TRUE(c) << c.error().describe();
    ASSERT_TRUE((*c)->send_text("over tls"));
    auto m = (*c)->receive(5s);
    ASSERT_TRUE(m) << m.error().describe();
    EXPECT_EQ(m->data, "over tls");
    EXPECT_TRUE((*c)->close(1000, "bye"));
  }
  // The name went out by SNI; a refused certificate never reached the upgrade.
  const auto hs = for_localhost.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].sni, "localhost");
  EXPECT_TRUE(for_other.handshakes().empty());
}

TEST(Websocket, AServerThatNeverAnswersTimesOut) {
  // The kernel completes the TCP handshake, but nobody ever speaks.
  net::io_context io;
  tcp::acceptor silent(io, {net::ip::make_address("127.0.0.1"), 0});
  websocket_options o;
  o.url = "wss://localhost:" + std::to_string(silent.local_endpoint().port()) + "/";
  o.connect_timeout = 300ms;
  auto c = websocket::connect(o);
  ASSERT_FALSE(c);
  EXPECT_EQ(kind_of(c.error()), websocket_failure::timeout) << c.error().describe();
}
