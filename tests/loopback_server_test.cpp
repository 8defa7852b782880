// The loopback HTTP server against a real HTTP client: the route table with
// its 404 and 405 answers, the body limit, a throwing handler, and stopping
// from outside and from inside a handler.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loopback_server.hpp"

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
         return loopback_reply{200, "text/html; charset=utf-8", "<html>landing</html>"};
       }},
      {"POST", "/code",
       [&log](const loopback_request& r) {
         log.add(r);
         if (r.body.empty()) return loopback_reply{400, "text/plain; charset=utf-8", "missing code"};
         return loopback_reply{200, "text/plain; charset=utf-8", "ok"};
       }},
      {"POST", "/error",
       [](const loopback_request&) -> loopback_reply { throw std::runtime_error("handler failed"); }},
  };
  o.max_body_bytes = 1024;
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
                 return loopback_reply{200, "text/plain; charset=utf-8", "ok"};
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
