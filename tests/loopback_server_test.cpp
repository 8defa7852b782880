// The loopback HTTP server against a real HTTP client: the route table with
// its 404 and 405 answers, the body limit, a throwing handler, stopping from
// outside and from inside a handler, and clients that connect and then send
// nothing, or one byte at a time, or never read their answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_server.hpp"
#include "support/wait.hpp"

using namespace qbk::platform;

namespace {

struct seen {
  std::mutex m;
  std::vector<loopback_request> requests;
  void add(const loopback_request& r) {
    std::lock_guard lock(m);
    requests.push_back(r);
  }
};

loopback_options sign_in_routes(seen& log) {
  loopback_options o;
  o.routes = {
      {"GET", "/cb",
       [&log](const loopback_request& r) {
         log.add(r);
         return loopback_reply{200, "text/html; charset=utf-8", "<html>landing</html>", {}};
       }},
      {"POST", "/code",
       [&log](const loopback_request& r) {
         log.add(r);
         if (r.body.empty()) return loopback_reply{400, "text/plain; charset=utf-8", "missing code", {}};
         return loopback_reply{200, "text/plain; charset=utf-8", "ok", {}};
       }},
      {"POST", "/error",
       [](const loopback_request&) -> loopback_reply { throw std::runtime_error("handler failed"); }},
  };
  o.max_body_bytes = 1024;
  return o;
}

// A client socket of the test's own, for clients no HTTP library would be.
struct raw_client {
  int fd = -1;
  explicit raw_client(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~raw_client() {
    if (fd >= 0) ::close(fd);
  }
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;
  bool send(std::string_view bytes) const { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  // What arrives until the server closes the connection or `limit` passes;
  // nullopt when it is still open then.
  std::optional<std::string> read_to_close(std::chrono::milliseconds limit) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Clients that send a request one byte a second until told to stop.
struct tricklers {
  std::vector<std::unique_ptr<raw_client>> clients;
  std::atomic<bool> done{false};
  std::thread thread;
  tricklers(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<raw_client>(port));
    thread = std::thread([this] {
      const std::string request = "GET /cb HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
      for (std::size_t at = 0; at < request.size() && !done; ++at) {
        for (auto& c : clients) (void)c->send(request.substr(at, 1));
        for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~tricklers() {
    done = true;
    thread.join();
  }
};

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// How many connections wait in the accept queue of the listener on
// 127.0.0.1:`port` (for a listening socket the kernel shows that queue as
// its receive queue in /proc/net/tcp); nullopt when there is no listener.
std::optional<std::size_t> waiting_to_be_accepted(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  char local[64];
  char state[8];
  char queues[64];
  const std::string want = std::string("0100007F:") + [&] {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", port);
    return std::string(hex);
  }();
  while (std::getline(tcp, line)) {
    // "  0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 ..."
    if (std::sscanf(line.c_str(), " %*[^:]: %63s %*s %7s %63s", local, state, queues) != 3) continue;
    if (want != local || std::string(state) != "0A") continue;
    const char* colon = std::strchr(queues, ':');
    if (!colon) return std::nullopt;
    return static_cast<std::size_t>(std::strtoul(colon + 1, nullptr, 16));
  }
  return std::nullopt;
}

loopback_options landing_route() {
  loopback_options o;
  o.routes = {{"GET", "/cb", [](const loopback_request&) {
                 return loopback_reply{200, "text/html; charset=utf-8", "<html>landing</html>", {}};
               }}};
  return o;
}

}  // namespace

TEST(LoopbackServer, AnswersFromTheRouteTableWith404And405Otherwise) {
  seen log;
  auto server = loopback_server::start(sign_in_routes(log));
  ASSERT_TRUE(server) << server.error().describe();
  ASSERT_NE((*server)->port(), 0);
  httplib::Client client("127.0.0.1", (*server)->port());

  struct row {
    const char* method;
    const char* path;
    std::string body;
    int status;
    std::string reply;
    std::string content_type;  // "" = no body expected
  };
  const std::vector<row> rows = {
      {"GET", "/cb?code=abc&state=x%20y", "", 200, "<html>landing</html>", "text/html; charset=utf-8"},
      {"POST", "/code", "the-code", 200, "ok", "text/plain; charset=utf-8"},
      {"POST", "/code", "", 400, "missing code", "text/plain; charset=utf-8"},
      {"GET", "/nowhere", "", 404, "", ""},
      {"POST", "/cb/", "", 404, "", ""},
      {"GET", "/code", "", 405, "", ""},
      {"POST", "/cb", "x", 405, "", ""},
      {"PUT", "/code", "x", 405, "", ""},
      {"POST", "/error", "access_denied", 500, "", ""},
      {"POST", "/code", std::string(1025, 'c'), 413, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    httplib::Result res = std::string(row.method) == "GET"    ? client.Get(row.path)
                          : std::string(row.method) == "PUT" ? client.Put(row.path, row.body, "text/plain")
                                                              : client.Post(row.path, row.body, "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status);
    if (!row.content_type.empty()) {
      EXPECT_EQ(res->body, row.reply);
      EXPECT_EQ(res->get_header_value("Content-Type"), row.content_type);
    } else if (row.status != 413) {
      EXPECT_EQ(res->body, "");
    }
  }
  // Only the routed requests reached handlers: the over-long body did not.
  std::lock_guard lock(log.m);
  ASSERT_EQ(log.requests.size(), 3u);
  EXPECT_EQ(log.requests[0].method, "GET");
  EXPECT_EQ(log.requests[0].path, "/cb");
  EXPECT_EQ(log.requests[0].query,
            (std::vector<std::pair<std::string, std::string>>{{"code", "abc"}, {"state", "x y"}}));
  EXPECT_EQ(log.requests[1].body, "the-code");
  EXPECT_EQ(log.requests[2].body, "");
}

TEST(LoopbackServer, ReadsTheTargetAsBrowsersWriteIt) {
  using query = std::vector<std::pair<std::string, std::string>>;
  struct row {
    const char* target;
    std::string path;
    query q;
  } rows[] = {
      {"/cb", "/cb", {}},
      {"/cb?", "/cb", {}},
      {"/cb?code=4%2F0A-b_c&state=x+y%20z", "/cb", {{"code", "4/0A-b_c"}, {"state", "x y z"}}},
      {"/cb?state=b&code=a&state=c", "/cb", {{"state", "b"}, {"code", "a"}, {"state", "c"}}},  // in the order sent
      {"/cb?&&flag&=v&k=a=b", "/cb", {{"flag", ""}, {"", "v"}, {"k", "a=b"}}},
      {"/c%62?a=%zz%4&b=%", "/cb", {{"a", "%zz%4"}, {"b", "%"}}},  // malformed escapes stay
      {"/a+b%2Fc", "/a+b/c", {}},                                  // '+' is a blank in the query only
  };
  for (const auto& r : rows) {
    loopback_request in;
    read_request_target(r.target, in);
    EXPECT_EQ(in.path, r.path) << r.target;
    EXPECT_EQ(in.query, r.q) << r.target;
  }
}

TEST(LoopbackServer, StopsFromOutsideAndFromItsOwnHandler) {
  seen log;
  auto first = loopback_server::start(sign_in_routes(log));
  auto second = loopback_server::start(sign_in_routes(log));
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->port(), (*second)->port());
  const auto first_port = (*first)->port();
  (*first)->stop();
  (*first)->stop();  // a second stop is harmless
  httplib::Client gone("127.0.0.1", first_port);
  EXPECT_FALSE(gone.Get("/cb"));

  // A handler that ends its own server after delivering its answer.
  loopback_options o;
  loopback_server* self = nullptr;
  std::atomic<int> calls{0};
  o.routes = {{"POST", "/code", [&](const loopback_request&) {
                 ++calls;
                 self->request_stop();
                 return loopback_reply{200, "text/plain; charset=utf-8", "ok", {}};
               }}};
  auto server = loopback_server::start(std::move(o));
  ASSERT_TRUE(server);
  self = server->get();
  httplib::Client client("127.0.0.1", (*server)->port());
  auto res = client.Post("/code", "abc", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  (*server)->stop();
  httplib::Client after("127.0.0.1", (*server)->port());
  EXPECT_FALSE(after.Post("/code", "abc", "text/plain"));
  EXPECT_EQ(calls.load(), 1);
}

// Any process on the machine can connect. Clients that trickle their request
// or send nothing at all must neither keep the browser's request waiting nor
// pile up descriptors.
TEST(LoopbackServer, SlowAndIdleClientsNeitherDelayTheRealRequestNorHoldDescriptors) {
  auto server = loopback_server::start(landing_route());
  ASSERT_TRUE(server);
  const auto port = (*server)->port();
  const std::size_t before = open_descriptors();
  tricklers slow(port, 10);
  std::vector<std::unique_ptr<raw_client>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<raw_client>(port));
    ASSERT_GE(idle.back()->fd, 0) << i;
  }
  // The server has taken them all.
  EXPECT_TRUE(qbk::test::wait_until([&] { return waiting_to_be_accepted(port) == 0u; }, std::chrono::seconds(5)));
  // 310 of them are the test's own ends; the server keeps a handful at most.
  EXPECT_LE(open_descriptors() - before, 310u + 8u + 2u);

  httplib::Client browser("127.0.0.1", port);
  browser.set_read_timeout(5, 0);
  const auto asked = std::chrono::steady_clock::now();
  auto res = browser.Get("/cb?code=c&state=s");
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<html>landing</html>");
  EXPECT_LT(took, std::chrono::seconds(2));
}

// The whole request has one deadline: a byte now and then does not extend it.
TEST(LoopbackServer, ARequestNotWholeByItsDeadlineIsClosedUnanswered) {
  auto o = landing_route();
  o.request_deadline = std::chrono::milliseconds(600);
  auto server = loopback_server::start(std::move(o));
  ASSERT_TRUE(server);
  raw_client slow((*server)->port());
  ASSERT_TRUE(slow.send("GET /cb HTTP/1.1\r\n"));
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      (void)slow.send("X");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the slow client is the case
    }
  });
  auto got = slow.read_to_close(std::chrono::seconds(3));
  done = true;
  trickle.join();
  ASSERT_TRUE(got) << "still open after 3 s";
  EXPECT_EQ(*got, "");

  // A request that is whole in time is answered, however it was cut up.
  raw_client careful((*server)->port());
  for (std::string_view piece : {"GET /cb HTTP/1.1\r\n", "Host: 127.0.0.1\r\n", "\r\n"}) {
    ASSERT_TRUE(careful.send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pauses between pieces are the case
  }
  auto answer = careful.read_to_close(std::chrono::seconds(3));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n")) << *answer;
  EXPECT_TRUE(answer->ends_with("<html>landing</html>")) << *answer;
}

// Stopping (sign-in cancelled, the app quitting) does not wait for clients:
// neither for requests still arriving nor for an answer nobody reads.
TEST(LoopbackServer, StopEndsWithinASecondWhateverTheClientsDo) {
  loopback_options o = landing_route();
  o.routes.push_back({"GET", "/big", [](const loopback_request&) {
                        return loopback_reply{200, "application/octet-stream", std::string(32 << 20, 'b'), {}};
                      }});
  auto server = loopback_server::start(std::move(o));
  ASSERT_TRUE(server);
  const auto port = (*server)->port();
  raw_client deaf(port);
  ASSERT_TRUE(deaf.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  tricklers slow(port, 10);
  // The clients trickle and refuse to read for a while: the stop comes in the midst of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  auto stopped = std::async(std::launch::async, [&] { (*server)->stop(); });
  const bool in_time = stopped.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "stop() still waiting after 1 s";
  if (!in_time) {
    // Let a stuck stop end, so the failure is reported rather than hung.
    slow.done = true;
    for (auto& c : slow.clients) ::shutdown(c->fd, SHUT_RDWR);
    ::shutdown(deaf.fd, SHUT_RDWR);
  }
  stopped.wait();
  httplib::Client after("127.0.0.1", port);
  EXPECT_FALSE(after.Get("/cb"));
}
