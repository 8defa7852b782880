// The dictation upload against a scripted backend on loopback: the request as
// sent (headers in order), the replies and their texts, the retry rule.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "common/log_file.hpp"
#include "common/paths.hpp"
#include "config/config.hpp"
#include "config/history.hpp"
#include "platform/http.hpp"
#include "support/scoped_data_home.hpp"
#include "support/command_call.hpp"
#include "support/fake_backend.hpp"
#include "transcription/transcription.hpp"
#include "transcription/unsaved.hpp"

namespace fs = std::filesystem;
using namespace qbk::transcription;
using qbk::test::fake_backend;
using qbk::test::scripted_reply;
using namespace std::chrono_literals;

namespace {

// Not a playable recording: the zero byte and the 0xff are there so that a body cut at a NUL or
// handled as text would differ from what was sent.
const std::vector<std::uint8_t> wav{'R', 'I', 'F', 'F', 0, 1, 2, 3, 0xff};

// Short limits for the tests: a scripted delay of 1500 ms is well past the 400 ms time-out, and a
// retry costs only 20 ms of waiting. Tests that move large bodies raise the time-out themselves.
upload_settings fast(const std::string& url) {
  upload_settings s;
  s.base_url = url;
  s.total_timeout = 400ms;
  s.retry_pause = 20ms;
  return s;
}

// A backend that misbehaves below HTTP: each connection gets its request
// read and is then handed to `serve`, which writes raw bytes until it is done
// or the peer stops (`stopping` turns true at tear-down).
class raw_backend {
 public:
  using serve_fn = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  // The zeroed port makes bind() choose a free one, and getsockname() writes it back into `a`. The
  // socket is listening before the thread starts, so a client can connect as soon as the
  // constructor returns.
  explicit raw_backend(serve_fn serve) : serve_(std::move(serve)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("raw_backend: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The acceptor is joined first because it is the only thread that adds to connections_. The
  // connection threads are then waited for, so a `serve` function has to return once `stopping` is
  // true or its peer has gone; one that does neither would hang the test here.
  ~raw_backend() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return accepted_.load(); }

  // Sends all of `bytes`; false once the peer has gone.
  static bool send_all(int fd, std::string_view bytes) {
    // send() may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL makes a
    // vanished client an error result instead of a SIGPIPE that would end the test program.
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // Waiting at most 20 ms at a time lets the loop notice stopping_ without a connection to
      // wake it.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // Counted on accept, before anything is read, so connections() gives the client's connection
      // attempts that got through, whatever became of their requests.
      ++accepted_;
      // Each connection has its own thread, so a first attempt that is still being served does not
      // hold up the retry.
      connections_.emplace_back([this, fd] {
        read_request(fd);
        serve_(fd, stopping_);
        ::close(fd);
      });
    }
  }

  // The request head and its Content-Length body, so the client sees its
  // upload taken before the reply goes wrong.
  static void read_request(int fd) {
    // Gives up on a client that sends nothing for 5 s, so that the join in the destructor cannot
    // wait on this read for ever.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      // The 4 is the blank line that ends the head. With head_end at 100 and a body of 9 bytes,
      // the request is complete at 113 bytes.
      if (head_end != std::string::npos && got.size() >= head_end + 4 + want) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
        std::string head = got.substr(0, head_end);
        // Header names may come in any case, so the search below runs on a lower-case copy.
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        // 15 is the length of "content-length:", and stoul skips the space after it. Without that
        // header `want` stays 0 and the request counts as complete at the end of its head.
        if (auto at = head.find("content-length:"); at != std::string::npos) want = std::stoul(head.substr(at + 15));
      }
    }
  }

  // Called on the connection threads, perhaps on two at once, so whatever it captures has to allow
  // that.
  serve_fn serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Handed by reference to `serve` on every connection, which makes it the one signal that ends
  // both the acceptor and the serving loops.
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
};

TEST(TranscriptionVocabulary, TrimsDropsBlanksAndKeepsTheFirst96) {
  EXPECT_EQ(join_custom_vocabulary({" alpha ", "", "beta"}), "alpha, beta");
  EXPECT_EQ(join_custom_vocabulary({"  ", "\t"}), "");
  // Pasted from a document: no-break and ideographic spaces are white space too.
  EXPECT_EQ(join_custom_vocabulary({"\u00a0gamma\u00a0", "\u3000", "delta\u2009"}), "gamma, delta");
  EXPECT_EQ(join_custom_vocabulary({}), "");
  std::vector<std::string> many;
  // 100 words, w0 to w99, of which the first 96 end at w95. Joining 96 words takes 95 commas, so
  // the two checks below fix both the last word kept and the number of words.
  for (int i = 0; i < 100; ++i) many.push_back("w" + std::to_string(i));
  const auto joined = join_custom_vocabulary(many);
  EXPECT_EQ(joined.substr(joined.size() - 5), ", w95");
  EXPECT_EQ(std::count(joined.begin(), joined.end(), ','), 95);
}

// Comparing the whole dump shows that a missing language is written as null, while a missing audio
// path or recording name leaves its key out. The text keeps its outer spaces.
TEST(TranscriptionResultJson, KeysInOrderAndAudioPathOnlyWhenPresent) {
  EXPECT_EQ(write_transcription_result({" hi ", std::nullopt, std::nullopt, std::nullopt}).dump(),
            R"({"language":null,"text":" hi "})");
  auto j = write_transcription_result({"x", "en", "/tmp/a.wav", "2026-03-01T09-15-42+00-00"});
  EXPECT_EQ(j["audio_path"], "/tmp/a.wav");
  EXPECT_EQ(j["language"], "en");
  EXPECT_EQ(j["recording"], "2026-03-01T09-15-42+00-00");
}

TEST(TranscriptionUpload, SendsTheHeadersInOrderWithTheWavBody) {
  fake_backend backend;
  backend.script("POST", "/api/transcribe", {{200, R"({"text":"hello there","language":"en"})"}});
  dictation_options o{"formal", true, true, {" alpha ", "", "beta"}};
  // The base address ends in a slash here, and the request must still arrive at /api/transcribe,
  // as it does without one.
  auto r = transcribe_audio(wav, "a@b.c", "tok-123", o, fast(backend.base_url() + "/"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "hello there");
  EXPECT_EQ(r->language, "en");

  auto reqs = backend.requests_to("/api/transcribe");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.body, std::string(wav.begin(), wav.end()));
  std::vector<std::string> ours;
  // The HTTP library may add headers of its own, so only the ones this upload is responsible for
  // are compared, in the order they were sent.
  for (const auto& n : q.header_names()) {
    if (n.rfind("X-", 0) == 0 || n == "Content-Type") ours.push_back(n);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Email", "X-Token", "X-Style", "X-Translate", "X-Voice-Commands",
                                            "Content-Type", "X-Custom-Vocab"}));
  EXPECT_EQ(q.header("X-Email"), "a@b.c");
  EXPECT_EQ(q.header("X-Token"), "tok-123");
  EXPECT_EQ(q.header("X-Style"), "formal");
  EXPECT_EQ(q.header("X-Translate"), "true");
  EXPECT_EQ(q.header("X-Voice-Commands"), "true");
  EXPECT_EQ(q.header("Content-Type"), "audio/wav");
  EXPECT_EQ(q.header("X-Custom-Vocab"), "alpha, beta");
}

// Entries that are blank after trimming leave nothing to join, and then the header is left out
// rather than sent empty. The translate flag differs: when off it is still sent, as "false".
TEST(TranscriptionUpload, NoVocabularyHeaderForABlankList) {
  fake_backend backend;
  backend.script("POST", "/api/transcribe", {{200, R"({"text":""})"}});
  auto r = transcribe_audio(wav, "e", "t", dictation_options{"spoken", false, false, {" ", ""}}, fast(backend.base_url()));
  ASSERT_TRUE(r);
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_FALSE(backend.requests()[0].header("X-Custom-Vocab"));
  EXPECT_EQ(backend.requests()[0].header("X-Translate"), "false");
}

TEST(TranscriptionUpload, RepliesAndTheRetryRule) {
  // One scripted exchange. `requests` is the number of uploads the backend must have seen, 2 where
  // the first failure is one that is tried again, and `language` is compared only when the upload
  // succeeds.
  struct row {
    const char* name;
    std::vector<scripted_reply> replies;
    bool ok;
    std::string text_or_error;
    std::size_t requests;
    std::optional<std::string> language = std::nullopt;
  };
  // The rows set apart what is tried again from what is not. An error text with "timeout" in it
  // leads to a second upload, "Busy" does not, and a 401 ends the session even though its body
  // holds both telling words. The same words inside a parse failure do not count either. A delay
  // of 1500 ms before the reply is a time-out and is retried; the same delay once the body has
  // begun is not. A language of the wrong type is dropped, while a text of the wrong type fails
  // the upload.
  const row rows[] = {
      {"200", {{200, R"({"text":" Hi. ","language":"de"})"}}, true, " Hi. ", 1, "de"},
      {"200 numeric language", {{200, R"({"text":"x","language":3})"}}, true, "x", 1},
      {"200 numeric text", {{200, R"({"text":3})"}}, false, "Response missing 'text' field", 1},
      {"401 whatever its body", {{401, R"({"error":"timeout Network"})"}}, false, "session-expired", 1},
      {"503 with a retryable error, then 200",
       {{503, R"({"error":"Upstream timeout"})"}, {200, R"({"text":"second"})"}}, true, "second", 2},
      {"503 twice: the second message", {{503, R"({"error":"Upstream timeout"})"}, {503, R"({"error":"network down"})"}},
       false, "network down", 2},
      {"503 plain: not retried", {{503, R"({"error":"Busy"})"}}, false, "Busy", 1},
      {"500 not JSON", {{500, "<html>oops</html>", "text/html"}}, false, "Server error (500)", 1},
      {"200 not JSON, the parser quoting a word that sounds retryable",
       {{200, "\"timeout network", "text/plain"}}, false, "Failed to parse JSON: ", 1},
      {"timeout then 200", {{200, R"({"text":"late"})", "application/json", 1500ms}, {200, R"({"text":"ok"})"}}, true,
       "ok", 2},
      {"time-out while the body arrives: empty body, not retried",
       {{200, R"({"text":"never whole"})", "application/json", 0ms, 1500ms}}, false, "Failed to parse JSON: ", 1},
      {"timeout twice",
       {{200, "{}", "application/json", 1500ms}}, false, "Network timeout \xe2\x80\x94 check your connection", 2},
  };
  for (const auto& r : rows) {
    // A new backend for each row, so that the request count starts from zero.
    fake_backend backend;
    backend.script("POST", "/api/transcribe", r.replies);
    auto got = transcribe_audio(wav, "e", "t", {}, fast(backend.base_url()));
    // Fatal on a mismatch, because the checks below read either the value or the error, and only
    // one of them is there.
    ASSERT_EQ(static_cast<bool>(got), r.ok) << r.name << ": " << (got ? got->text : got.error().message);
    if (r.ok) {
      EXPECT_EQ(got->text, r.text_or_error) << r.name;
      EXPECT_EQ(got->language, r.language) << r.name;
    } else {
      // Texts that end in ": " carry the parser's detail after them.
      if (r.text_or_error.ends_with(": ")) {
        // rfind with position 0 tests for a prefix; what follows it is the JSON parser's own
        // wording, which the test does not fix.
        EXPECT_EQ(got.error().message.rfind(r.text_or_error, 0), 0u) << r.name << ": " << got.error().message;
      } else {
        EXPECT_EQ(got.error().message, r.text_or_error) << r.name;
      }
    }
    EXPECT_EQ(backend.requests().size(), r.requests) << r.name;
  }
}

// A status line is no reply: a server that sends it and then trickles its
// headers past the time-out has timed out, and the upload is tried again.
TEST(TranscriptionUpload, StatusLineThenTricklingHeadersIsATimeoutAndRetried) {
  // A line every 50 ms means about eight arrive within the 400 ms limit, so the connection is
  // never idle for long. Only a limit on the whole exchange ends it, not one on silence.
  raw_backend backend([](int fd, const std::atomic<bool>& stopping) {
    if (!raw_backend::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) return;
    // The trickle is the case: headers that never end within the time-out.
    while (!stopping && raw_backend::send_all(fd, "X-Slow: a\r\n")) std::this_thread::sleep_for(50ms);
  });
  auto r = transcribe_audio(wav, "e", "t", {}, fast(backend.base_url()));
  ASSERT_FALSE(r) << r->text;
  EXPECT_EQ(r.error().message, "Network timeout \xe2\x80\x94 check your connection");
  // One connection for the upload that timed out and one for its retry.
  EXPECT_EQ(backend.connections(), 2);
}

// Replies no transcript can reach are refused with one clear text, whether
// the size is declared up front or only shows while the body streams, and
// they are not fetched a second time.
TEST(TranscriptionUpload, RepliesOverTheCapAreRefusedAndNotRetried) {
  // One byte over the cap: 16777217 bytes against the 16777216 that are allowed.
  const std::string huge(qbk::platform::max_reply_body_bytes + 1, 'a');
  const std::string too_large = "Server reply too large (over 16 MiB)";
  {
    fake_backend backend;  // Content-Length says 16 MiB + 1
    backend.script("POST", "/api/transcribe", {{200, huge}});
    auto settings = fast(backend.base_url());
    // The 400 ms of fast() could run out while 16 MiB are moved, and a time-out would then hide
    // the refusal this test is about.
    settings.total_timeout = 30s;
    auto r = transcribe_audio(wav, "e", "t", {}, settings);
    ASSERT_FALSE(r) << "declared length";
    EXPECT_EQ(r.error().message, too_large);
    EXPECT_EQ(backend.requests().size(), 1u);
  }
  {
    raw_backend backend([](int fd, const std::atomic<bool>& stopping) {  // no length: the body just flows
      if (!raw_backend::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n")) return;
      const std::string chunk(64 * 1024, 'a');
      // The loop sends without end and stops when the client closes the connection, which makes
      // send_all fail. At 64 KiB a piece the cap is reached after 256 pieces, so the next one
      // takes the body over it.
      while (!stopping && raw_backend::send_all(fd, chunk)) {
      }
    });
    auto settings = fast(backend.base_url());
    settings.total_timeout = 30s;
    auto r = transcribe_audio(wav, "e", "t", {}, settings);
    ASSERT_FALSE(r) << "streamed body";
    EXPECT_EQ(r.error().message, too_large);
    EXPECT_EQ(backend.connections(), 1);
  }
  {
    // Right at the cap is still a reply (here not JSON, which shows it was read).
    fake_backend backend;
    // Dropping one character leaves exactly the cap. A row of the letter a is not JSON, so a parse
    // error, rather than the size error, shows that the body was let through.
    backend.script("POST", "/api/transcribe", {{200, huge.substr(1)}});
    auto settings = fast(backend.base_url());
    settings.total_timeout = 30s;
    auto r = transcribe_audio(wav, "e", "t", {}, settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Failed to parse JSON: ", 0), 0u) << r.error().message;
  }
}

// A 502 that mentions the network is retried. Bodies and headers are compared between the two
// requests, so a second upload that came out empty or with changed headers would fail here.
TEST(TranscriptionUpload, TheRetryResendsTheIdenticalFile) {
  fake_backend backend;
  backend.script("POST", "/api/transcribe", {{502, R"({"error":"Network glitch"})"}, {200, R"({"text":"ok"})"}});
  ASSERT_TRUE(transcribe_audio(wav, "e", "t", {}, fast(backend.base_url())));
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  EXPECT_EQ(reqs[0].headers, reqs[1].headers);
}

TEST(TranscriptionUpload, ConnectionRefusedIsNotRetried) {
  const auto url = "http://127.0.0.1:" + std::to_string(qbk::test::unused_loopback_port());
  const auto t0 = std::chrono::steady_clock::now();
  auto settings = fast(url);
  // The pause is longer than the 1500 ms allowed below, so even a single retry would take the test
  // past its bound. No backend is there to count requests, which is why time is measured instead.
  settings.retry_pause = 2s;  // a retry would show in the elapsed time
  auto r = transcribe_audio(wav, "e", "t", {}, settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not connect to server \xe2\x80\x94 check your connection");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

TEST(TranscriptionUpload, HeaderValuesWithLineBreaksAreNeverSent) {
  fake_backend backend;
  backend.script("POST", "/api/transcribe", {{200, R"({"text":"x"})"}});
  // A CRLF that would start a header of its own, a bare line feed, a NUL and a DEL. The NUL case
  // gives its length of 3, because a string built from the literal alone would end at the NUL.
  const std::vector<std::string> bads{"a@b.c\r\nX-Admin: 1", "tok\n", std::string("t\0k", 3), "x\x7f"};
  for (const auto& bad : bads) {
    auto r = transcribe_audio(wav, "a@b.c", bad, {}, fast(backend.base_url()));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message.rfind("Request refused: ", 0), 0u) << r.error().message;
  }
  dictation_options o;
  // The same rule for a value other than the token, here the style.
  o.style = "spoken\r\nX-Injected: yes";
  EXPECT_FALSE(transcribe_audio(wav, "e", "t", o, fast(backend.base_url())));
  // The refusals have to come before anything is sent: the backend was ready to answer 200 and saw
  // no request.
  EXPECT_TRUE(backend.requests().empty());
}

TEST(TranscriptionUpload, PlainHttpOnlyToLoopback) {
  EXPECT_TRUE(qbk::platform::is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(qbk::platform::is_loopback_host("localhost"));
  EXPECT_TRUE(qbk::platform::is_loopback_host("[::1]"));
  EXPECT_TRUE(qbk::platform::is_loopback_host("127.3.2.1"));
  EXPECT_FALSE(qbk::platform::is_loopback_host("example.com"));
  EXPECT_FALSE(qbk::platform::is_loopback_host("127.evil.example"));
  EXPECT_FALSE(qbk::platform::is_loopback_host("128.0.0.1"));
  auto r = transcribe_audio(wav, "e", "t", {}, fast("http://example.invalid"));
  ASSERT_FALSE(r);
  // The prefix tells a refusal by the address rule from a failed lookup or connection, which would
  // have another text.
  EXPECT_EQ(r.error().message.rfind("Request refused: ", 0), 0u) << r.error().message;
}

// The e-mail and style come from the page: a line break in them must not
// start a line of its own in the log.
TEST(TranscriptionLog, PageTextInTheCallLineIsEscaped) {
  qbk::test::scoped_data_home home;
  qbk::common::reset_log_file_for_testing();
  stop_and_transcribe_args args;
  args.email = "ana@example.org\n[2026-01-01 00:00:00.000] [auth] forged";
  args.options.style = "spoken\r\n[forged] style";
  qbk::audio::dictation_recorder recorder;
  // With nothing being recorded the call fails, but its line must already be in the log by then.
  // Nothing is uploaded, so the address does not matter.
  EXPECT_FALSE(stop_and_transcribe(recorder, args, fast("http://127.0.0.1:9")).has_value());  // nothing recording
  const std::string log = qbk::test::read_file(home.program_dir() / "debug.log");
  qbk::common::reset_log_file_for_testing();
  // The doubled backslashes stand for a backslash and a letter as two characters in the log, so
  // each value stays on the one line. The token appears only as its length, 0 here because the
  // test sets none.
  EXPECT_NE(log.find("email=ana@example.org\\n[2026-01-01 00:00:00.000] [auth] forged token_len=0 "
                     "style=spoken\\r\\n[forged] style "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n[2026-01-01"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n[forged]"), std::string::npos) << log;
}

// A dictation whose upload failed, kept in the history with its recording,
// transcribed again from that recording. Each row starts from one such entry
// (keeping recordings off unless the row turns it on) and changes what it
// needs; `sent` is whether the recording was uploaded.
TEST(TranscriptionAgain, TheKeptRecordingOfAFailedDictation) {
  const std::string stamp = "2026-03-01T09:15:42.5+00:00";
  // `setup` runs after the common entry is filled in and before it is saved, so a row can change
  // the settings, the entry or the file on disk. `recording_stays` is about the original
  // recording, even where the entry is pointed elsewhere.
  struct row {
    const char* name;
    std::vector<scripted_reply> replies;
    std::function<void(qbk::config::Config&, const fs::path& recording)> setup;
    std::string time;
    bool ok;
    std::string text_or_error;
    bool sent;
    bool recording_stays;
    // Sends the upload to a port where no server is expected instead of to the backend. Such a row
    // has `sent` true, yet the backend counts no request.
    bool refused_port = false;
  };
  const auto none = [](qbk::config::Config&, const fs::path&) {};
  // The rows fall into three groups: the upload succeeds, and the recording goes unless recordings
  // are kept; the upload is made but gives no usable text, and the recording stays; the call ends
  // before any upload. The over-long reply has 70 KiB of text against the 64 KiB an entry may
  // hold. An entry that already has its text counts as a success and gives that text back.
  const std::vector<row> rows = {
      {"the backend answers", {{200, R"({"text":" Meet at noon in K\u00f6ln. ","language":"de"})"}}, none, stamp, true,
       "Meet at noon in K\xc3\xb6ln.", true, false},
      {"recordings are kept", {{200, R"({"text":"kept"})"}},
       [](qbk::config::Config& c, const fs::path&) { c.keep_audio = true; }, stamp, true, "kept", true, true},
      {"the backend is still unreachable", {}, none, stamp, false,
       "Could not connect to server \xe2\x80\x94 check your connection", true, true, true},
      {"the session has ended", {{401, "{}"}}, none, stamp, false, "session-expired", true, true},
      {"more words than a history entry holds", {{200, R"({"text":")" + std::string(70 * 1024, 'w') + R"("})"}},
       none, stamp, false, "This dictation is too long to keep in the history (over 64 KiB).", true, true},
      {"no entry has that stamp", {}, none, "2026-03-02T00:00:00+00:00", false,
       "This dictation is no longer in the history.", false, true},
      {"the recording has been purged", {},
       [](qbk::config::Config&, const fs::path& r) { fs::remove(r); }, stamp, false, "The recording is no longer kept.",
       false, false},
      {"a path outside the audio folder", {},
       [](qbk::config::Config& c, const fs::path& r) {
         // Two levels up from the recording is outside the audio folder. The file is really
         // written there, so the refusal is for where it lies and not because it is missing.
         c.history[0].audio_path = (r.parent_path().parent_path() / "elsewhere.wav").string();
         qbk::test::write_file(*c.history[0].audio_path, "RIFF");
       },
       stamp, false, "This recording is not one of the kept dictation recordings.", false, true},
      {"already transcribed", {},
       [](qbk::config::Config& c, const fs::path&) {
         c.history[0].text = "done before";
         c.history[0].transcription_error.reset();
       },
       stamp, true, "done before", false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    qbk::test::scoped_data_home home;
    auto dir = qbk::common::audio_dir();
    ASSERT_TRUE(dir);
    // The file name is the entry's stamp with its colons turned into dashes.
    const fs::path recording = *dir / "2026-03-01T09-15-42.5+00-00.wav";
    qbk::test::write_file(recording, std::string(wav.begin(), wav.end()));
    ASSERT_TRUE(qbk::config::update_config([&](qbk::config::Config& c) {
      qbk::config::HistoryEntry e;
      e.time = stamp;
      e.display_time = "9:15 AM, Mar 1";
      e.audio_path = recording.string();
      e.transcription_error = "Could not connect to server \xe2\x80\x94 check your connection";
      c.history = {e};
      c.custom_vocabulary = {"K\xc3\xb6ln", "Quillbrook"};
      c.voice_commands_enabled = true;
      r.setup(c, recording);
    }));
    // Read after `setup`, so that a failed row is compared with the entry as that row left it.
    const auto before = qbk::config::read_config().history;
    fake_backend backend;
    backend.script("POST", "/api/transcribe", r.replies);
    const std::string url = r.refused_port ? "http://127.0.0.1:9" : backend.base_url();

    auto got = retranscribe_dictation({r.time, "a@b.c", "tok"}, fast(url));
    const auto after = qbk::config::read_config().history;
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(got.has_value(), r.ok) << (got ? got->text : got.error().message);
    // One request at most in every row: none of these failures is a kind that is tried again.
    EXPECT_EQ(backend.requests().size(), r.sent && !r.refused_port ? 1u : 0u);
    EXPECT_EQ(fs::exists(recording), r.recording_stays);
    if (!r.ok) {
      EXPECT_EQ(got.error().message, r.text_or_error);
      EXPECT_EQ(after, before);  // the entry waits for the next try
      continue;
    }
    EXPECT_EQ(got->text, r.text_or_error);
    // The entry handed back and the entry saved have to be the same, so the caller can show the
    // result without reading the history again.
    EXPECT_EQ(after[0], *got);
    EXPECT_FALSE(after[0].transcription_error);
    // The path leaves the entry together with the file, so no entry points at a recording that was
    // deleted.
    EXPECT_EQ(after[0].audio_path.has_value(), r.recording_stays);
    // The row that was already transcribed succeeds without a request, so there is no sent[0] to
    // look at.
    if (r.sent) {
      const auto sent = backend.requests();
      const auto& q = sent[0];
      EXPECT_EQ(q.body, std::string(wav.begin(), wav.end()));
      // The call passes only the stamp, the e-mail and the token, so the style, voice commands and
      // vocabulary seen here come from the saved settings.
      EXPECT_EQ(q.header("X-Style"), "spoken");
      EXPECT_EQ(q.header("X-Voice-Commands"), "true");
      EXPECT_EQ(q.header("X-Custom-Vocab"), "K\xc3\xb6ln, Quillbrook");
    }
  }
}

// A recording waits in audio/unsaved/ from its stop until its words are
// saved: the history's append keeps it (the user keeps recordings) or drops
// it; a dictation with nothing to save drops it. A name from a page reaches
// nothing outside that folder.
TEST(UnsavedRecording, TheHistoryAppendKeepsOrDropsIt) {
  qbk::test::scoped_data_home home;
  const std::string bytes(wav.begin(), wav.end());
  // The rows run one after another in the same data folder and under the same recording name, so
  // each has to leave no recording behind for the next.
  struct row {
    const char* name;
    bool keep;  // the page names the kept path (the user keeps recordings)
    const char* command;
  };
  for (const row r : {row{"words saved, recordings not kept", false, "append_history"},
                      row{"words saved, recordings kept", true, "append_history"},
                      row{"nothing to save", false, "discard_dictation_recording"}}) {
    SCOPED_TRACE(r.name);
    auto name = save_unsaved_recording(bytes, "2026-03-01T09:15:42.5+00:00");
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "2026-03-01T09-15-42.5+00-00");
    const fs::path unsaved = home.program_dir() / "audio" / "unsaved" / (*name + ".wav");
    const fs::path kept = home.program_dir() / "audio" / (*name + ".wav");
    ASSERT_EQ(qbk::test::read_file(unsaved), bytes);
    // The history grows from row to row, so each row compares with its own starting count.
    const auto before = qbk::config::read_config().history.size();
    nlohmann::json args = {{"recording", *name}};
    if (std::string_view(r.command) == "append_history") {
      args["text"] = "words";
      // The path names where the recording is to end up, not where it is now: at this point the
      // file is still in audio/unsaved/. A null means that it is not to be kept.
      args["audioPath"] = r.keep ? nlohmann::json(kept.string()) : nlohmann::json(nullptr);
    }
    auto reply = qbk::test::call("main", r.command, args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_FALSE(fs::exists(unsaved));
    EXPECT_EQ(fs::exists(kept), r.keep);
    const auto history = qbk::config::read_config().history;
    if (std::string_view(r.command) == "append_history") {
      ASSERT_EQ(history.size(), before + 1);
      EXPECT_EQ(history.back().audio_path, r.keep ? std::optional(kept.string()) : std::nullopt);
    } else {
      EXPECT_EQ(history.size(), before);
    }
    // Otherwise the next row, which uses the same name, would find this file and take it for its
    // own result.
    fs::remove(kept);
  }
  const fs::path settings = home.program_dir() / "config.json";
  // Checked before the loop, since the last line proves nothing unless the file was there to lose.
  ASSERT_TRUE(fs::exists(settings));
  // From audio/unsaved/ the first name leads to the program folder, where config.json lies. The
  // command answers ok to all of these names, so the test looks at the file itself.
  for (const char* name : {"../../config", "..", "", ".hidden", "a/b"}) {
    EXPECT_TRUE(qbk::test::call("main", "discard_dictation_recording", {{"recording", name}}).ok) << name;
  }
  EXPECT_TRUE(fs::exists(settings));
}

// The app ended before the words were saved: the next start keeps each
// recording left with a failed entry stamped when it was recorded, which
// transcribes again like any failed dictation. A start that cannot save the
// history leaves the recording for the next one.
TEST(UnsavedRecording, TheNextStartKeepsWhatWasLeftWithAFailedEntry) {
  qbk::test::scoped_data_home home;
  const std::string bytes(wav.begin(), wav.end());
  auto name = save_unsaved_recording(bytes, "2026-03-01T09:15:42+00:00");
  ASSERT_TRUE(name);
  const fs::path dir = home.program_dir() / "audio" / "unsaved";
  const fs::path unsaved = dir / (*name + ".wav");
  // Whole seconds, so the file time and the expected stamp agree exactly. Two hours back, so an
  // entry stamped with the time of the recovery instead of the recording would not match.
  const auto recorded = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - std::chrono::hours(2));
  fs::last_write_time(unsaved, std::chrono::file_clock::from_sys(recorded));
  qbk::test::write_file(dir / "notes.txt", "not a recording");
  // The link has the right ending but is no regular file, and its target does not exist. Like the
  // text file beside it, it has to be left where it is.
  fs::create_symlink(home.program_dir() / "elsewhere.wav", dir / "link.wav");

  qbk::config::set_secrets_unreadable(true);  // every save refused
  // The failed save must leave both sides as they were: the recording still waiting and no entry
  // in the history.
  recover_unsaved_dictations();
  qbk::config::set_secrets_unreadable(false);
  EXPECT_TRUE(fs::exists(unsaved)) << "kept for the next start";
  EXPECT_TRUE(qbk::config::read_config().history.empty());

  recover_unsaved_dictations();
  const fs::path kept = home.program_dir() / "audio" / (*name + ".wav");
  EXPECT_FALSE(fs::exists(unsaved));
  EXPECT_EQ(qbk::test::read_file(kept), bytes);
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  // is_symlink looks at the link itself; exists() would follow it to the missing target and answer
  // false.
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  auto history = qbk::config::read_config().history;
  ASSERT_EQ(history.size(), 1u);
  const auto& entry = history[0];
  EXPECT_EQ(entry.text, "");
  EXPECT_EQ(entry.transcription_error, std::optional<std::string>(k_closed_before_saved));
  EXPECT_EQ(entry.audio_path, std::optional(kept.string()));
  // The stamp follows the file's modification time and not the date in its name, which differs
  // here.
  EXPECT_EQ(entry.time, qbk::config::format_rfc3339_utc(recorded));

  recover_unsaved_dictations();  // nothing left: nothing added
  EXPECT_EQ(qbk::config::read_config().history.size(), 1u);

  fake_backend backend;
  backend.script("POST", "/api/transcribe", {{200, R"({"text":"Call me back.","language":"en"})"}});
  // The entry is looked up by its stamp, so the one the recovery wrote has to lead back to the
  // moved recording.
  auto again = retranscribe_dictation({entry.time, "a@b.c", "tok"}, fast(backend.base_url()));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->text, "Call me back.");
  EXPECT_FALSE(again->transcription_error);
  EXPECT_FALSE(fs::exists(kept)) << "recordings are not kept";
}

TEST(TranscriptionKeptAudio, Rfc3339TimeHasNanosecondsAndUtcOffset) {
  const auto t = rfc3339_utc_now();
  // 19 characters for date and time, a point and nine digits up to 29, and six for "+00:00" make
  // 35.
  ASSERT_EQ(t.size(), 35u) << t;
  EXPECT_EQ(t.substr(19, 1), ".");
  EXPECT_EQ(t.substr(29), "+00:00");
}

}  // namespace
