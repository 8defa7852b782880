// Streamed HTTP replies read line by line, against a real HTTP server on
// loopback: lines as they arrive, the head before the lines, stopping from
// either callback, the time-outs, the line limit, a broken stream and the
// inputs that are refused before anything is sent.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_stream.hpp"
#include "support/wait.hpp"

using namespace qbk::platform;
using namespace std::chrono_literals;

namespace {

// A loopback HTTP server whose one route is given by the test. wait_for()
// pauses a reply and is cut short when the peer stops, so a stalled reply
// never holds the tear-down.
class peer {
 public:
  using handler = std::function<void(peer&, const httplib::Request&, httplib::Response&)>;

  // The route records the request first and then hands over to the test's handler, which runs on a
  // server thread. Handlers and the test body therefore share data through atomics or the mutex.
  explicit peer(handler h) : handler_(std::move(h)) {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock must be released before the handler runs, because wait_for() takes the same
        // mutex and would deadlock.
        std::lock_guard lock(m_);
        ++requests_;
        last_method_ = req.method;
        last_body_ = req.body;
        last_headers_.clear();
        for (const auto& [k, v] : req.headers) last_headers_.emplace_back(k, v);
      }
      handler_(*this, req, res);
    };
    server_.Get(".*", route);
    server_.Post(".*", route);
    // The client keeps its connection for reuse; without this the server's
    // stop() would wait out the keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    // Binding before the thread starts means the port is known by the time the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Debian's cpp-httplib 0.11 has no wait_until_ready.
    (void)qbk::test::wait_until([this] { return server_.is_running(); }, 1s, 2ms);
  }
  ~peer() {
    {
      // The order matters: the flag and the wake-up come first, since stop() and join() would
      // otherwise wait for a handler still paused in wait_for(), for up to 30 s in the stall test.
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path = "/events") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Waits until `until` holds or the time passes; false when it did not hold.
  bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& until = [] { return false; }) {
    // The condition is evaluated with the mutex held, so it must not call requests() or the other
    // locking getters. Without a condition this is a plain pause that the tear-down can end early,
    // and it returns false.
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return stopping_ || until(); }) && !stopping_;
  }
  // Makes waiters test their condition again, so the caller changes the state first.
  void notify() { cv_.notify_all(); }

  int requests() const {
    std::lock_guard lock(m_);
    return requests_;
  }
  std::string last_method() const {
    std::lock_guard lock(m_);
    return last_method_;
  }
  std::string last_body() const {
    std::lock_guard lock(m_);
    return last_body_;
  }
  std::string last_header(const std::string& name) const {
    std::lock_guard lock(m_);
    for (const auto& [k, v] : last_headers_) {
      if (k == name) return v;
    }
    return "<none>";
  }

 private:
  handler handler_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards the stop flag and the record of the last request, which server threads write while the
  // test reads. It is mutable so that the const getters can lock it.
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int requests_ = 0;
  std::string last_method_, last_body_;
  std::vector<std::pair<std::string, std::string>> last_headers_;
};

// Sends the pieces as separate chunks of a chunked reply.
void chunked(httplib::Response& res, std::vector<std::string> pieces, const char* type = "text/event-stream") {
  // The pieces are captured by value because the provider runs after the handler has returned and
  // its locals are gone.
  res.set_chunked_content_provider(type, [pieces](std::size_t, httplib::DataSink& sink) {
    for (const auto& p : pieces) sink.write(p.data(), p.size());
    sink.done();
    return true;
  });
}

http_stream_request get(const std::string& url) {
  http_stream_request r;
  r.request.method = "GET";
  r.request.url = url;
  // An upper bound, so that a client that hangs fails the test instead of blocking it.
  r.request.total_timeout = 10s;
  return r;
}

// What the callbacks saw, in order: "head <status>" then each line.
struct transcript {
  std::vector<std::string> events;
  // The callbacks keep a pointer to this transcript, so it has to outlive the stream. Each event
  // is recorded before the step is chosen, which is why a line that stops the stream is still in
  // the list.
  http_stream_handlers handlers(std::function<stream_step(const std::string&)> on_line_step = nullptr,
                                stream_step on_head_step = stream_step::next) {
    return {[this, on_head_step](const http_stream_head& h) {
              events.push_back("head " + std::to_string(h.status));
              return on_head_step;
            },
            [this, on_line_step](std::string_view line) {
              // The view is copied into a string, so the record does not depend on the client's
              // buffer.
              events.emplace_back(line);
              return on_line_step ? on_line_step(std::string(line)) : stream_step::next;
            },
            {},
            {}};
  }
};

// The general error type carries the HTTP failure kind as its numeric code.
http_failure kind_of(const qbk::error& e) { return static_cast<http_failure>(e.code); }

}  // namespace

// The two sides wait for each other: the server holds back the second line until the client has
// handed on the first. A client that gathered the whole reply first would run into the 5 s limit
// and set waited_in_vain.
TEST(HttpStream, HandsOverEachLineBeforeTheNextArrives) {
  std::atomic<bool> first_line_seen{false};
  std::atomic<bool> waited_in_vain{false};
  peer server([&](peer& self, const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      // The offset counts the bytes sent so far. Returning true without done() makes the server
      // call the provider again, the next time with a non-zero offset.
      if (offset == 0) {
        const std::string first = "data: {\"delta\":\"a\"}\n\n";
        sink.write(first.data(), first.size());
        return true;
      }
      // The rest goes out only once the client has handed on the first line.
      if (!self.wait_for(5s, [&] { return first_line_seen.load(); })) waited_in_vain = true;
      sink.write("data: [DONE]\n", 13);
      sink.done();
      return true;
    });
  });
  transcript t;
  auto r = http_stream(get(server.url()), t.handlers([&](const std::string&) {
    // The flag is set before the wake-up, since the server's condition reads it.
    first_line_seen = true;
    server.notify();
    return stream_step::next;
  }));
  ASSERT_TRUE(r) << r.error().describe();
  EXPECT_FALSE(waited_in_vain);
  // The blank line that ends an event is delivered too, as a line holding just its LF.
  EXPECT_EQ(t.events, (std::vector<std::string>{"head 200", "data: {\"delta\":\"a\"}\n", "\n", "data: [DONE]\n"}));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "text/event-stream");
}

// Lines keep their endings, so putting them together gives the body byte for byte. Chunk borders
// play no part: "da", "ta: 1\nda" and "ta: 2\n" come out as two lines. Error statuses are not
// failures here; the caller sees the status in the head and the body as usual.
TEST(HttpStream, TheHeadComesFirstAndTheLinesRebuildTheBody) {
  struct row {
    const char* name;
    int status;
    std::vector<std::string> pieces;  // chunks as sent; none = an empty body
    std::vector<std::string> lines;
  };
  const std::vector<row> rows = {
      {"sse lines", 200, {"data: 1\n\ndata: 2\n"}, {"data: 1\n", "\n", "data: 2\n"}},
      {"a line split over chunks", 200, {"da", "ta: 1\nda", "ta: 2\n"}, {"data: 1\n", "data: 2\n"}},
      {"CRLF kept", 200, {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
      {"last line without LF", 200, {"x\n", "tail"}, {"x\n", "tail"}},
      {"error status body as lines", 503, {"{\"error\":\"busy\"}"}, {"{\"error\":\"busy\"}"}},
      {"401 too", 401, {"no\n"}, {"no\n"}},
      {"empty body", 204, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peer server([&](peer&, const httplib::Request&, httplib::Response& res) {
      res.status = row.status;
      res.set_header("X-Trace", "t-1");
      // Without pieces no content is set, so the reply has no body and the head is the sole event.
      if (!row.pieces.empty()) chunked(res, row.pieces, "text/event-stream; charset=utf-8");
    });
    transcript t;
    auto r = http_stream(get(server.url()), t.handlers());
    ASSERT_TRUE(r) << r.error().describe();
    std::vector<std::string> expected{"head " + std::to_string(row.status)};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    EXPECT_EQ(t.events, expected);
    // The header was set as X-Trace; looking it up in another case must still find it.
    EXPECT_EQ(r->header("X-TRACE"), "t-1");
    if (!row.pieces.empty()) {
      EXPECT_EQ(r->header("Content-Type"), "text/event-stream; charset=utf-8");
    }
  }
}

TEST(HttpStream, SendsTheMethodHeadersAndBodyAsGiven) {
  peer server([](peer&, const httplib::Request&, httplib::Response& res) { res.set_content("ok\n", "text/plain"); });
  http_stream_request post;
  // No method is set on this request, so the check for POST below also pins the default.
  post.request.url = server.url("/api/interview/answer");
  post.request.headers = {{"X-Email", "a@b.c"}, {"Accept", "text/event-stream"}};
  const std::string body = R"({"question":"why?"})";
  post.request.body.assign(body.begin(), body.end());
  transcript t;
  ASSERT_TRUE(http_stream(post, t.handlers()));
  EXPECT_EQ(server.last_method(), "POST");
  EXPECT_EQ(server.last_body(), body);
  EXPECT_EQ(server.last_header("X-Email"), "a@b.c");
  EXPECT_EQ(server.last_header("Accept"), "text/event-stream");

  // A GET after the POST shows that method and body are taken from the request at hand and nothing
  // carries over.
  ASSERT_TRUE(http_stream(get(server.url()), t.handlers()));
  EXPECT_EQ(server.last_method(), "GET");
  EXPECT_EQ(server.last_body(), "");
}

TEST(HttpStream, AStopFromEitherCallbackDropsTheReplyAsAborted) {
  // The server keeps writing a line every 10 ms for up to 5 s and notes when
  // the client has gone.
  std::atomic<bool> provider_ended{false};
  // Declared before the server, so these outlive its threads, which still write to them during the
  // tear-down.
  std::atomic<int> written{0};
  peer server([&](peer& self, const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 500; ++i) {
        const std::string line = "data: " + std::to_string(i) + "\n";
        // Writing fails once the client has closed the connection, and this is how the server
        // learns of the stop.
        if (!sink.is_writable() || !sink.write(line.data(), line.size())) break;
        ++written;
        // Spaces the lines out. During the tear-down it returns at once, so the rest of the loop
        // does not hold up the destructor.
        self.wait_for(10ms);
      }
      provider_ended = true;
      self.notify();
      return false;
    });
  });

  transcript on_line;
  auto r = http_stream(get(server.url()), on_line.handlers([](const std::string& line) {
    // Stops on the second line, so a third one in the transcript would mean that delivery went on
    // after the stop.
    return line == "data: 1\n" ? stream_step::stop : stream_step::next;
  }));
  ASSERT_FALSE(r);
  EXPECT_EQ(kind_of(r.error()), http_failure::aborted) << r.error().describe();
  EXPECT_EQ(on_line.events, (std::vector<std::string>{"head 200", "data: 0\n", "data: 1\n"}));
  // The connection was dropped, so the server stopped well before its 500 lines.
  EXPECT_TRUE(server.wait_for(5s, [&] { return provider_ended.load(); }));
  // At 10 ms a line all 500 would take about 5 s; fewer means that the drop reached the server.
  EXPECT_LT(written.load(), 500);

  provider_ended = false;
  transcript on_head;
  // Stopping at the head must keep back the lines, even those that have already arrived.
  r = http_stream(get(server.url()), on_head.handlers(nullptr, stream_step::stop));
  ASSERT_FALSE(r);
  EXPECT_EQ(kind_of(r.error()), http_failure::aborted);
  EXPECT_EQ(on_head.events, (std::vector<std::string>{"head 200"}));
}

TEST(HttpStream, IdleAndTotalTimeOutsEndAStalledStream) {
  // One line, then nothing until the peer is torn down.
  peer server([](peer& self, const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&self](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("data: 1\n", 8);
        return true;
      }
      // Longer than both limits under test, so the client has to be the one that gives up; the
      // peer's destructor cuts the wait short.
      self.wait_for(30s);
      return false;
    });
  });
  struct row {
    const char* name;
    std::chrono::milliseconds idle, total;
  };
  // A limit of 0 ms means none, so each row leaves one limit to end the stream. If 0 meant "at
  // once", the first line would not arrive.
  for (const auto& row : {row{"idle limit", 1s, 0ms}, row{"total limit", 0ms, 400ms}}) {
    SCOPED_TRACE(row.name);
    auto req = get(server.url());
    req.idle_timeout = row.idle;
    // Replaces the 10 s that get() sets, which would otherwise remain as a second limit in the
    // idle row.
    req.request.total_timeout = row.total;
    transcript t;
    auto r = http_stream(req, t.handlers());
    ASSERT_FALSE(r);
    EXPECT_EQ(kind_of(r.error()), http_failure::timeout) << r.error().describe();
    // What came before the stall has been delivered already and is not taken back by the failure.
    EXPECT_EQ(t.events, (std::vector<std::string>{"head 200", "data: 1\n"}));
  }
}

// Short lines ahead of the long one are delivered, but no part of the long line is. In the second
// row 10 bytes pass the limit of 16, then 40 more arrive without an LF, so the failure must not
// wait for the line to end.
TEST(HttpStream, ALineOverTheLimitFailsAsTooLarge) {
  struct row {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> delivered;
  };
  const std::string long_line(40, 'x');
  const std::vector<row> rows = {
      {"long line with LF", {"short\n" + long_line + "\n"}, {"head 200", "short\n"}},
      {"long line over chunks, no LF", {"ok\n", long_line.substr(0, 10), long_line}, {"head 200", "ok\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peer server([&](peer&, const httplib::Request&, httplib::Response& res) { chunked(res, row.pieces); });
    auto req = get(server.url());
    req.max_line_bytes = 16;
    transcript t;
    auto r = http_stream(req, t.handlers());
    ASSERT_FALSE(r);
    EXPECT_EQ(kind_of(r.error()), http_failure::too_large);
    EXPECT_EQ(r.error().message, "a line of the reply is longer than 16 bytes");
    EXPECT_EQ(t.events, row.delivered);
  }
}

TEST(HttpStream, TheHeadChoosesLinesOrPiecesForEachReply) {
  // The same body, once as an event stream and once as a whole JSON body: only
  // the event stream is cut into lines and held to the line limit.
  const std::string body = "ok\n{\"answer\":\"" + std::string(40, 'x') + "\"}\nend";
  struct row {
    const char* type;
    bool lines;
  };
  for (const auto& row : {row{"text/event-stream", true}, row{"application/json", false}}) {
    SCOPED_TRACE(row.type);
    peer server([&](peer&, const httplib::Request&, httplib::Response& res) { chunked(res, {body}, row.type); });
    auto req = get(server.url());
    req.max_line_bytes = 16;
    std::vector<std::string> lines;
    std::string pieces;
    std::vector<std::string> asked;
    http_stream_handlers h;
    h.on_line = [&](std::string_view line) {
      lines.emplace_back(line);
      return stream_step::next;
    };
    h.on_data = [&](std::string_view piece) {
      pieces.append(piece);
      return stream_step::next;
    };
    // Asked once per reply, after the head is known and before any of the body is handed over; the
    // answer decides between on_line and on_data.
    h.body_as_lines = [&](const http_stream_head& head) {
      asked.push_back(head.header("Content-Type").value_or(""));
      return head.header("Content-Type").value_or("").starts_with("text/event-stream");
    };
    auto r = http_stream(req, h);
    ASSERT_EQ(asked.size(), 1u);
    if (row.lines) {
      ASSERT_FALSE(r);
      EXPECT_EQ(kind_of(r.error()), http_failure::too_large);
      EXPECT_EQ(lines, std::vector<std::string>{"ok\n"});
      EXPECT_TRUE(pieces.empty());
    } else {
      ASSERT_TRUE(r) << r.error().describe();
      // Pieces may be cut anywhere, so the comparison is on their sum. The line limit does not
      // apply to them.
      EXPECT_EQ(pieces, body);
      EXPECT_TRUE(lines.empty());
    }
  }
}

// A chunked body ends with an empty chunk. Without it the client can tell a cut-off stream from a
// finished one and must not report success, though the line received before the break stays
// delivered.
TEST(HttpStream, AStreamThatBreaksOffIsANetworkFailure) {
  peer server([](peer&, const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [](std::size_t, httplib::DataSink& sink) {
      sink.write("data: 1\n", 8);
      return false;  // the connection closes without the last chunk
    });
  });
  transcript t;
  auto r = http_stream(get(server.url()), t.handlers());
  ASSERT_FALSE(r);
  EXPECT_EQ(kind_of(r.error()), http_failure::network) << r.error().describe();
  EXPECT_EQ(t.events, (std::vector<std::string>{"head 200", "data: 1\n"}));
}

TEST(HttpStream, RefusesWhatItMustNotSendAndReportsAnUnreachableHost) {
  peer server([](peer&, const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  struct row {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The first four rows fail on the URL: plain http is accepted for loopback, and a name that
  // merely begins with 127. does not count as that. The header rows use the live server's URL, so
  // the header alone is at fault. A CR LF in a value would otherwise begin a header of its own,
  // here X-Admin.
  const std::vector<row> rows = {
      {"plain http to another host", "http://example.com/api", {}},
      {"plain http to a look-alike name", "http://127.evil.example/api", {}},
      {"another scheme", "ftp://127.0.0.1/file", {}},
      {"not a URL", "::nonsense", {}},
      {"CR LF in a value", server.url(), {{"X-Token", "a\r\nX-Admin: 1"}}},
      {"colon in a name", server.url(), {{"X-A:b", "v"}}},
      {"empty name", server.url(), {{"", "v"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto req = get(row.url);
    req.request.headers = row.headers;
    transcript t;
    auto r = http_stream(req, t.handlers());
    ASSERT_FALSE(r);
    EXPECT_EQ(kind_of(r.error()), http_failure::refused_input) << r.error().describe();
    // A refused credential is never echoed back.
    EXPECT_EQ(r.error().message.find("a\r\n"), std::string::npos);
    // Not even a head is reported, because the input is refused before a connection is made.
    EXPECT_TRUE(t.events.empty());
  }
  // The server is running and reachable, so zero requests shows that nothing was sent for the
  // header rows.
  EXPECT_EQ(server.requests(), 0);

  // A port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address has port 0, so the system picks a free port, which is then read back. The socket
  // never listens and is closed, so a connection to that port is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  transcript t;
  // The port comes back in network byte order and is converted for the URL. A loopback address
  // passes the input check, so the failure here is one of connecting.
  auto r = http_stream(get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"), t.handlers());
  ASSERT_FALSE(r);
  EXPECT_EQ(kind_of(r.error()), http_failure::connect) << r.error().describe();
}
