// The websocket client against a real websocket server on loopback (Beast,
// plain and TLS with certificates made here): messages both ways, sends from
// many threads, closing from either side, time-outs, peers that stop taking
// data (sends and closes stay bounded), refused inputs, and the certificate
// checks (untrusted issuer, host-name mismatch, trusted CA).
#include <utility>  // before Boost.Asio: Boost 1.74 needs std::exchange declared

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/websocket.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "support/ws_peer.hpp"

using namespace qbk::platform;
using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// ---- certificates made for the test -------------------------------------

struct key_and_cert {
  // The PEM strings are what the test peer and the CA file take; the two raw handles are owned
  // here and freed in the destructor. OpenSSL's free functions accept null, so an unfilled object
  // goes away cleanly. Pass this struct by pointer or reference: a copy would free the same
  // handles twice.
  std::string key_pem, cert_pem;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~key_and_cert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

// The memory BIO keeps ownership of the bytes that data points to, so they are copied into the
// string before BIO_free.
std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// The null cipher and passphrase arguments write the private key unencrypted, so it can be loaded
// without a prompt.
std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// Builds an extension from OpenSSL's text syntax, such as "critical,CA:TRUE", with no
// configuration file behind it. X509_add_ext stores its own copy, which is why ext is freed here;
// -1 appends it after those already present.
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
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(out.cert, 2);
  // The counter is shared by all calls in the process, so two certificates from the same CA never
  // carry the same serial number.
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
  // Validity starts an hour in the past, so a small clock difference cannot make a new certificate
  // look not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600 * 24);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer_cert = issuer ? issuer->cert : out.cert;
  // Chain building looks up the issuer by name, so this must equal the CA's subject exactly. For
  // the CA itself signer_cert is its own certificate, which makes issuer and subject the same.
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer_cert));
  if (!issuer) {
    add_ext(out.cert, signer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(out.cert, signer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(out.cert, signer_cert, NID_ext_key_usage, "serverAuth");
    // Host-name checks go by these alternative names when DNS names are present, not by the common
    // name set above.
    add_ext(out.cert, signer_cert, NID_subject_alt_name, alt_names);
  }
  // Signing comes last because the signature covers every field and extension; a change after it
  // would invalidate the certificate. The key is the issuer's, or its own for the CA.
  X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
  out.key_pem = pem_of(out.key);
  out.cert_pem = pem_of(out.cert);
}

// ---- the websocket peer -------------------------------------------------

// Echoes every message with its type. "close please" answers "one" and then
// closes with 4000 "server says bye". The target "/refuse" declines the
// upgrade with 401.
class ws_peer {
 public:
  explicit ws_peer(const key_and_cert* tls = nullptr)
      : peer_([this](qbk::test::ws_peer_connection& c) { serve(c); }, options_for(tls)) {}

  std::string url(const std::string& host, const std::string& target = "/") const { return peer_.url(target, host); }
  std::vector<qbk::test::ws_handshake> handshakes() const { return peer_.handshakes(); }
  // The close frames seen so far, waiting up to 5 s for at least one: the
  // server notes a close only after it has answered it.
  std::vector<std::pair<std::uint16_t, std::string>> closes() const {
    std::vector<std::pair<std::uint16_t, std::string>> seen;
    // The lock is taken afresh for each poll, so serve() can record a close in between. If nothing
    // comes within the time limit, seen is still empty and the caller's comparison fails.
    qbk::test::wait_until(
        [&] {
          std::lock_guard lock(m_);
          seen = closes_;
          return !seen.empty();
        },
        5s);
    return seen;
  }
  // Whether the peer has written its own close frame ("close please").
  bool sent_close() const {
    std::lock_guard lock(m_);
    return sent_close_;
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(m_);
    return received_;
  }
  int connections() const { return peer_.connections(); }

 private:
  // Without tls both PEM strings stay empty and the peer speaks plain ws. The refuse callback
  // gives the HTTP status to decline with, and 0 lets the upgrade go on.
  static qbk::test::ws_peer_options options_for(const key_and_cert* tls) {
    qbk::test::ws_peer_options o;
    if (tls) {
      o.cert_pem = tls->cert_pem;
      o.key_pem = tls->key_pem;
    }
    o.refuse = [](const qbk::test::ws_handshake& hs) { return hs.target == "/refuse" ? 401 : 0; };
    return o;
  }

  void serve(qbk::test::ws_peer_connection& c) {
    // Runs one connection: echo until read() yields no more frames, then note how the client
    // closed.
    while (auto frame = c.read()) {
      {
        // The inner scope drops the lock before any write, so a write that blocks does not hold up
        // the test thread in received() or closes().
        std::lock_guard lock(m_);
        received_.push_back(frame->data);
      }
      if (!frame->binary && frame->data == "close please") {
        c.write_text("one");
        c.close(4000, "server says bye");
        {
          std::lock_guard lock(m_);
          // Set only after close() has returned, so a test that sees true knows that "one" and
          // then the close frame have been written.
          sent_close_ = true;
        }
        continue;  // the read then ends with the client's answering close
      }
      // The reply keeps the frame's type. A failed write ends the connection's handler at once,
      // without recording a close.
      if (!(frame->binary ? c.write_binary(frame->data) : c.write_text(frame->data))) return;
    }
    // Empty when the client went away without a close frame, so closes_ holds real close frames
    // only.
    if (auto closed = c.client_close()) {
      std::lock_guard lock(m_);
      closes_.push_back(*closed);
    }
  }

  // Guards closes_, received_ and sent_close_, which the peer's handler writes and the test thread
  // reads. Mutable because the const getters lock it.
  mutable std::mutex m_;
  std::vector<std::pair<std::uint16_t, std::string>> closes_;
  std::vector<std::string> received_;
  bool sent_close_ = false;
  qbk::test::ws_peer peer_;  // last: its threads end before the rest goes
};

// The general error type carries the websocket failure as a plain code; this turns it back into
// the enum for comparison.
websocket_failure kind_of(const qbk::error& e) { return static_cast<websocket_failure>(e.code); }

// Reports a failed connect with its reason and returns null, so each caller follows with
// ASSERT_TRUE to stop its test. The error is read only on failure, since the streamed text is
// evaluated only then.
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
  // Zero bytes and values that are not valid UTF-8 would show a payload cut at a terminator or
  // treated as text.
  const std::vector<std::uint8_t> audio{0, 1, 0, 0xff, 0x80};
  ASSERT_TRUE(ws->send_binary(audio));
  auto text = ws->receive(5s);
  ASSERT_TRUE(text) << text.error().describe();
  EXPECT_FALSE(text->binary);
  EXPECT_EQ(text->data, R"({"type":"KeepAlive"})");
  auto bin = ws->receive(5s);
  ASSERT_TRUE(bin) << bin.error().describe();
  EXPECT_TRUE(bin->binary);
  // Built from the iterator range, so the zero bytes count in the comparison.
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
  // The next message number expected from each sender. Messages of different threads may
  // interleave freely, but those of one thread must count up without gaps or repeats.
  std::vector<int> next(threads, 0);
  // Reading goes on while the senders still run. The echoes come to about 4 MB, and joining the
  // senders first could leave both sides blocked on full buffers.
  for (int n = 0; n < threads * each; ++n) {
    auto m = ws->receive(10s);
    ASSERT_TRUE(m) << m.error().describe();
    // stoi stops at the colon. For "2:17:ccc..." it gives t = 2, the search from index 2 finds the
    // second colon at 4, the number after the first colon is 17, and the rest must be 20000 times
    // 'c'. The search offset relies on a one-digit thread number.
    const int t = std::stoi(m->data);
    const auto second = m->data.find(':', 2);
    EXPECT_EQ(std::stoi(m->data.substr(m->data.find(':') + 1)), next[t]++);
    // A single foreign letter here would mean that pieces of two messages were mixed.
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
  // Written by the reader thread and read only after join(), so it needs no lock.
  std::optional<qbk::error> ended;
  // Zero means the reader has not started yet; the wait below needs its thread id to see that it
  // is asleep.
  std::atomic<int> reader_id{0};
  std::jthread reader([&] {
    reader_id = qbk::test::this_thread_id();
    auto m = ws->receive(30s);
    if (!m) ended = m.error();
  });
  // The close comes while the reader is blocked in its receive.
  EXPECT_TRUE(qbk::test::wait_until([&] { return reader_id != 0 && qbk::test::thread_asleep(reader_id); }, 5s));
  ASSERT_TRUE(ws->close(1000, "capture stopped"));
  reader.join();
  ASSERT_TRUE(ended);
  // A close from this side ends the pending receive as closed, well before its 30 s time-out.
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
  // The close is on its way before the first read: it still comes after "one".
  ASSERT_TRUE(qbk::test::wait_until([&] { return peer.sent_close(); }, 5s));
  auto first = ws->receive(5s);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(first->data, "one");
  auto end = ws->receive(5s);
  ASSERT_FALSE(end);
  EXPECT_EQ(kind_of(end.error()), websocket_failure::closed);
  // The message is put together from the code and the reason in the peer's close frame, which
  // peer_close() also gives separately.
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
  // The peer only echoes, and nothing has been sent yet, so this wait is bound to run out.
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
  // Each row must fail before anything is sent. "127.evil.example" begins like a loopback address
  // but is a host name, so a prefix test would let it through. The lower-case "sec-websocket-key"
  // shows that reserved header names are matched without regard to case.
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
    // Header values can hold credentials, so the error text must not repeat them.
    EXPECT_EQ(c.error().message.find("Token a"), std::string::npos);
  }
  // Read before the "/refuse" case below, which does connect: the rows above must have been
  // refused without reaching the peer.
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
    // The CA comes first because the other two are signed with its key and take their issuer name
    // from it.
    make_cert(ca, "Quillbrook test CA", nullptr, nullptr);
    make_cert(localhost, "localhost", &ca, "DNS:localhost");
    make_cert(other, "other.example", &ca, "DNS:other.example");
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("qbk-ws-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ca_file = (dir / "ca.pem").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // client opens it.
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
  // All the URLs lead to loopback, whatever name the certificate carries. for_other is reached as
  // "localhost" but presents other.example; the last row dials an address while the certificate
  // lists only a DNS name. One thing differs from the good case in each failing row, so the
  // verdict can be pinned to it.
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
      // The verdict is part of OpenSSL's own wording, which shows that the certificate failed for
      // the expected reason and not for some other TLS error.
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
  // Three of the four rows dial this peer, but only the trusted one with the matching name gets as
  // far as sending the upgrade request.
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].sni, "localhost");
  EXPECT_TRUE(for_other.handshakes().empty());
}

TEST(Websocket, AServerThatNeverAnswersTimesOut) {
  // The kernel completes the TCP handshake, but nobody ever speaks.
  net::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens but never accepts, so the client
  // connects and then waits for a TLS answer.
  tcp::acceptor silent(io, {net::ip::make_address("127.0.0.1"), 0});
  websocket_options o;
  o.url = "wss://localhost:" + std::to_string(silent.local_endpoint().port()) + "/";
  o.connect_timeout = 300ms;
  auto c = websocket::connect(o);
  ASSERT_FALSE(c);
  EXPECT_EQ(kind_of(c.error()), websocket_failure::timeout) << c.error().describe();
}

TEST(Websocket, AStreamThatStopsWithoutACloseFrameEndsAsEnded) {
  // Answers one message and drops the connection without a close frame.
  qbk::test::ws_peer peer([](qbk::test::ws_peer_connection& c) {
    if (c.read()) {
      c.write_text("last");
      c.drop();
    }
  });
  websocket_options o;
  o.url = peer.url("/");
  auto ws = open(o);
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->send_text("hi"));
  auto last = ws->receive(5s);
  ASSERT_TRUE(last) << last.error().describe();
  EXPECT_EQ(last->data, "last");
  auto end = ws->receive(5s);
  ASSERT_FALSE(end);
  // The failure is ended, not closed: closed is for a connection that went through a close, and
  // here there is no peer code or reason to report.
  EXPECT_EQ(kind_of(end.error()), websocket_failure::ended) << end.error().describe();
  EXPECT_FALSE(ws->peer_close());
}

// A peer that reads one message, then writes `then` as raw bytes (a frame of
// its own making, or nothing) and stops reading while it keeps the
// connection open: once the small buffers on both sides are full, no write
// of the client's can complete. Every send must still return within its
// time-out, and the connection must then count as ended, so that its user
// learns that it is gone instead of waiting on it for good.
TEST(Websocket, APeerThatStopsTakingDataCannotHoldASendOrACloseForGood) {
  struct row {
    const char* name;
    std::string then;
  };
  // The raw frames read as header, length, payload. 0x88 is a final close frame and 2 its length;
  // the code follows in big-endian order, so 03 e7 is 999 and 03 ed is 1005. 0x81 is a final text
  // frame with 4 payload bytes, of which ff and fe can never occur in UTF-8.
  const std::vector<row> rows = {
      {"stops reading", ""},
      {"a close frame with the invalid code 999, then stops reading", std::string("\x88\x02\x03\xe7", 4)},
      {"a close frame with the reserved code 1005, then stops reading", std::string("\x88\x02\x03\xed", 4)},
      {"a text message that is not UTF-8, then stops reading", std::string("\x81\x04{\xff\xfe}", 6)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    qbk::test::ws_peer_options po;
    // Small buffers here and on the client's side make the connection fill up after little data,
    // so the blocked write comes early in the loop.
    po.receive_buffer_bytes = 4096;
    qbk::test::ws_peer peer(
        [&r](qbk::test::ws_peer_connection& c) {
          // Waits for the client's "hello", so the raw bytes arrive on a connection that has
          // already carried a message.
          if (!c.read()) return;
          if (!r.then.empty()) c.write_raw(r.then);
          c.stall();
        },
        po);
    websocket_options o;
    o.url = peer.url("/");
    // Far below the 2 s limits checked further down, which leaves room for a slow machine while
    // still catching a wait without end.
    o.send_timeout = 300ms;
    o.close_timeout = 300ms;
    o.send_buffer_bytes = 4096;
    auto ws = open(o);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text("hello"));

    const std::vector<std::uint8_t> chunk(32000, 0x5a);
    const auto began = std::chrono::steady_clock::now();
    std::optional<qbk::error> failed;
    // At most 2000 chunks of 32000 bytes, 64,000,000 in all, which bounds the loop even if no send
    // ever fails. The first failure ends it.
    for (int i = 0; i < 2000 && !failed; ++i) {
      const auto sent_at = std::chrono::steady_clock::now();
      auto sent = ws->send_binary(chunk);
      EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 2s) << "send " << i << " waited past its time-out";
      if (!sent) failed = sent.error();
    }
    ASSERT_TRUE(failed) << "64 MB went into a peer that reads nothing";
    // Limits the sum as well: many sends that each wait a little under their own limit would still
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

    // The connection has ended: a receive says so (not a time-out of its
    // own wait), the next send fails at once, and a close returns.
    auto end = ws->receive(2s);
    ASSERT_FALSE(end);
    // The exact kind may differ between the rows, so only a time-out is ruled out; that would mean
    // the connection still counts as open.
    EXPECT_NE(kind_of(end.error()), websocket_failure::timeout) << end.error().describe();
    const auto again_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(ws->send_text("still there?"));
    // Less than the 300 ms send time-out, so this send cannot have waited for buffer space again.
    EXPECT_LT(std::chrono::steady_clock::now() - again_at, 200ms);
    const auto close_at = std::chrono::steady_clock::now();
    (void)ws->close(1000, "");
    // Only the duration counts. The result of the close is ignored, as the peer never answers it.
    EXPECT_LT(std::chrono::steady_clock::now() - close_at, 2s);
  }
}

