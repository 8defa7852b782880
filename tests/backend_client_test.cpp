// The backend client against a scripted backend on loopback: the request as
// it goes out, the 401 rule, failure kinds, the streamed form with its
// server-sent events, and the retry loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/client.hpp"
#include "support/fake_backend.hpp"

using namespace qbk::backend;
using qbk::test::fake_backend;
using qbk::test::scripted_reply;
using namespace std::chrono_literals;

namespace {

// Runs the client's plain, streamed and retried calls over real loopback HTTP and checks both
// ends: the result handed back and the requests the server recorded. A test scripts replies for a
// method and path before it sends, because the server answers from that script. When requests
// outnumber the scripted replies, the last reply is served again, and several tests lean on this.
// signed_post supplies the common request, which tests then alter, and our_headers cuts a recorded
// request down to the headers worth comparing. The event reader is also driven directly with
// lines, without a server.
request signed_post(std::string path) {
  request r;
  r.path = std::move(path);
  r.sign_in = credentials{"a@b.c", "tok-1"};
  r.headers = {{"X-Meeting-Id", "m1"}, {"Content-Type", "application/json"}};
  r.set_body(R"({"q":1})");
  r.total_timeout = 2s;
  return r;
}

// Keeps the order header_names gives, since callers compare whole lists to pin the header order.
// Names outside the filter, such as Host, would drop out.
std::vector<std::string> our_headers(const qbk::test::recorded_request& q) {
  std::vector<std::string> ours;
  for (const auto& n : q.header_names()) {
    // With position 0, rfind can match only at the start, so this is a prefix test.
    if (n.rfind("X-", 0) == 0 || n == "Content-Type") ours.push_back(n);
  }
  return ours;
}

}  // namespace

TEST(BackendClient, UrlJoinsTheBaseWithoutItsTrailingSlashes) {
  EXPECT_EQ(request_url("http://127.0.0.1:9/", "/api/x"), "http://127.0.0.1:9/api/x");
  EXPECT_EQ(request_url("http://127.0.0.1:9//", "/api/x"), "http://127.0.0.1:9/api/x");
  EXPECT_EQ(request_url("https://h.example/base", "/api/x"), "https://h.example/base/api/x");
}

TEST(BackendClient, SendsSignInHeadersFirstThenTheCallsOwn) {
  fake_backend backend;
  backend.script("POST", "/api/meeting/answer", {{200, R"({"answer":"yes"})"}});
  // The added slash must be trimmed before joining, or the request would miss the scripted path.
  auto r = send(backend.base_url() + "/", signed_post("/api/meeting/answer"));
  ASSERT_TRUE(r) << r.error().describe();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->ok());
  EXPECT_TRUE(r->body_complete);
  EXPECT_EQ(r->body, R"({"answer":"yes"})");

  auto reqs = backend.requests_to("/api/meeting/answer");
  ASSERT_EQ(reqs.size(), 1u);
  // signed_post sets no method, so this also pins POST as the default.
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(our_headers(reqs[0]), (std::vector<std::string>{"X-Email", "X-Token", "X-Meeting-Id", "Content-Type"}));
  EXPECT_EQ(reqs[0].header("X-Email"), "a@b.c");
  EXPECT_EQ(reqs[0].header("X-Token"), "tok-1");
  EXPECT_EQ(reqs[0].body, R"({"q":1})");

  // A call that carries the sign-in in its body sends no such headers.
  request plain = signed_post("/api/meeting/answer");
  plain.sign_in.reset();
  ASSERT_TRUE(send(backend.base_url(), plain));
  // Recorded requests pile up across sends, so index 1 is the second one; at() throws if it did
  // not arrive.
  EXPECT_EQ(our_headers(backend.requests_to("/api/meeting/answer").at(1)),
            (std::vector<std::string>{"X-Meeting-Id", "Content-Type"}));

  // Leading headers go ahead of the sign-in, in their own order.
  request led = signed_post("/api/meeting/answer");
  led.leading_headers = {{"X-Interview-Session", "s1"}, {"X-Lead", "2"}};
  ASSERT_TRUE(send(backend.base_url(), led));
  auto third = backend.requests_to("/api/meeting/answer").at(2);
  EXPECT_EQ(our_headers(third), (std::vector<std::string>{"X-Interview-Session", "X-Lead", "X-Email", "X-Token",
                                                          "X-Meeting-Id", "Content-Type"}));
  EXPECT_EQ(third.header("X-Interview-Session"), "s1");
  EXPECT_EQ(third.header("X-Token"), "tok-1");
}

TEST(BackendClient, StatusesAndFailureKinds) {
  struct row {
    const char* name;
    scripted_reply reply;
    // True turns a 401 into an error, false hands it back as an ordinary reply. A 403 or 503 is a
    // reply even when this is true.
    bool session_expiry;
    long status;  // 0: the call fails
    // Read only when status is 0; rows that expect a reply carry other as a filler.
    failure_kind kind;
    std::string message;
  };
  const row rows[] = {
      {"401 is the end of the session", {401, R"({"error":"anything"})"}, true, 0, failure_kind::session_expired,
       "session-expired"},
      {"401 as a reply when the call has its own text", {401, "no"}, false, 401, failure_kind::other, ""},
      {"403 is a reply", {403, R"({"error":"Forbidden"})"}, true, 403, failure_kind::other, ""},
      {"503 is a reply", {503, "busy"}, true, 503, failure_kind::other, ""},
      {"no reply in time", {200, "{}", "application/json", 1500ms}, true, 0, failure_kind::timeout, ""},
  };
  for (const auto& r : rows) {
    // A new server per row keeps one row's script and recordings apart from the next, as the rows
    // share a path.
    fake_backend backend;
    backend.script("GET", "/api/k", {r.reply});
    request q;
    q.method = "GET";
    q.path = "/api/k";
    q.sign_in = credentials{"e", "t"};
    q.session_expiry = r.session_expiry;
    // Well under the 1500ms delay of the last row, so that row times out while the undelayed ones
    // have time to answer.
    q.total_timeout = 400ms;
    auto got = send(backend.base_url(), q);
    if (r.status) {
      ASSERT_TRUE(got) << r.name << ": " << got.error().describe();
      EXPECT_EQ(got->status, r.status) << r.name;
      EXPECT_EQ(got->body, r.reply.body) << r.name;
      // A completed exchange and a good status are separate: for a 403, got holds a reply but ok()
      // is false.
      EXPECT_FALSE(got->ok()) << r.name;
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error().category, "backend") << r.name;
      EXPECT_EQ(kind_of(got.error()), r.kind) << r.name;
      if (!r.message.empty()) {
        EXPECT_EQ(got.error().message, r.message) << r.name;
      }
    }
  }
}

TEST(BackendClient, TransportFailuresKeepTheirKind) {
  {
    request q = signed_post("/api/x");
    auto got = send("http://127.0.0.1:" + std::to_string(qbk::test::unused_loopback_port()), q);
    ASSERT_FALSE(got);
    EXPECT_EQ(kind_of(got.error()), failure_kind::connect);
  }
  {
    fake_backend backend;
    request q = signed_post("/api/x");
    // Written out as it stands, the CR LF would end the token's header line and begin a second
    // header. The call has to fail before anything is sent, hence the empty request list below.
    q.sign_in->token = "tok\r\nX-Evil: 1";
    auto got = send(backend.base_url(), q);
    ASSERT_FALSE(got);
    EXPECT_EQ(kind_of(got.error()), failure_kind::refused_input);
    EXPECT_TRUE(backend.requests().empty());
  }
  {
    // Plain http works for the loopback sends in the other tests; for an outside host it is
    // refused as input, not reported as a connect failure.
    auto got = send("http://far.example", signed_post("/api/x"));
    ASSERT_FALSE(got);
    EXPECT_EQ(kind_of(got.error()), failure_kind::refused_input);
  }
  // Errors that did not come from an exchange are never taken for one.
  EXPECT_EQ(kind_of(qbk::error{"json", 4, "bad", {}}), failure_kind::local);
}

TEST(BackendClient, StreamedRepliesArriveAsEvents) {
  fake_backend backend;
  // The comment line and its blank line yield no event. The second event joins its two data lines
  // with a newline, loses the CR, and drops just one space after the colon, giving "two\n three".
  // The last event has no blank line after it.
  backend.script("POST", "/api/stream",
                 {{200, ": warm-up\n\ndata: one\n\nevent: delta\ndata: two\r\ndata:  three\n\nid: 7\ndata: last",
                   "text/event-stream"}});
  std::vector<sse_event> events;
  sse_reader reader([&](const sse_event& e) {
    events.push_back(e);
    return stream_step::next;
  });
  long head_status = 0;
  stream_handlers h;
  h.on_head = [&](const stream_head& head) {
    head_status = head.status;
    return stream_step::next;
  };
  // Passing on the reader's own step lets an event handler's stop reach the transfer.
  h.on_line = [&](std::string_view line) { return reader.line(line); };
  auto got = send_streamed(backend.base_url(), signed_post("/api/stream"), h);
  ASSERT_TRUE(got) << got.error().describe();
  // Without this call the last event would stay pending, since no blank line closed it, and the
  // count of 3 would fail.
  reader.finish();
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(got->header("Content-Type"), "text/event-stream");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "message");
  EXPECT_EQ(events[0].data, "one");
  EXPECT_EQ(events[1].name, "delta");
  EXPECT_EQ(events[1].data, "two\n three");
  EXPECT_EQ(events[2].data, "last");
  EXPECT_EQ(events[2].id, "7");
  EXPECT_EQ(our_headers(backend.requests_to("/api/stream").at(0)),
            (std::vector<std::string>{"X-Email", "X-Token", "X-Meeting-Id", "Content-Type"}));
}

TEST(BackendClient, StreamedSessionEndAndStops) {
  fake_backend backend;
  backend.script("POST", "/api/stream", {{401, "data: secret\n\n", "text/event-stream"}});
  std::vector<std::string> lines;
  bool head_seen = false;
  stream_handlers h;
  h.on_head = [&](const stream_head&) {
    head_seen = true;
    return stream_step::next;
  };
  h.on_line = [&](std::string_view line) {
    lines.emplace_back(line);
    return stream_step::next;
  };
  // session_expiry keeps its default here. The error is returned without either handler running,
  // so the body of the 401 does not reach the caller.
  auto got = send_streamed(backend.base_url(), signed_post("/api/stream"), h);
  ASSERT_FALSE(got);
  EXPECT_EQ(kind_of(got.error()), failure_kind::session_expired);
  EXPECT_EQ(got.error().message, "session-expired");
  EXPECT_FALSE(head_seen);
  EXPECT_TRUE(lines.empty());

  // Without the rule the 401 is a head like any other, its body lines too.
  request own = signed_post("/api/stream");
  own.session_expiry = false;
  got = send_streamed(backend.base_url(), own, h);
  ASSERT_TRUE(got) << got.error().describe();
  EXPECT_EQ(got->status, 401);
  // Lines arrive with their endings still attached, and a blank line arrives as "\n". The event
  // reader is fed the same form.
  EXPECT_EQ(lines, (std::vector<std::string>{"data: secret\n", "\n"}));

  // A reader that stops ends the exchange as aborted, never as complete.
  backend.script("POST", "/api/more", {{200, "data: a\n\ndata: b\n\n", "text/event-stream"}});
  // The blank line after "data: a" completes the first event, and the stop travels back through
  // reader.line and on_line to the transfer.
  sse_reader reader([](const sse_event&) { return stream_step::stop; });
  h.on_line = [&](std::string_view line) { return reader.line(line); };
  got = send_streamed(backend.base_url(), signed_post("/api/more"), h);
  ASSERT_FALSE(got);
  EXPECT_EQ(kind_of(got.error()), failure_kind::aborted);
}

TEST(BackendClient, EventReaderFieldRules) {
  struct row {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> events;  // name, data
  };
  // In the second row the blank line discards the name x along with the empty event, so y is
  // reported under the default name, message, and not under x.
  const row rows[] = {
      {"comment and blank lines alone", {": hi\n", "\n", "\n"}, {}},
      {"event name without data is dropped", {"event: x\n", "\n", "data: y\n", "\n"}, {{"message", "y"}}},
      {"no space after the colon", {"data:z\n", "\n"}, {{"message", "z"}}},
      {"a field without a colon", {"data\n", "\n"}, {{"message", ""}}},
      {"unknown fields are ignored", {"retry: 5\n", "foo: bar\n", "data: v\n", "\n"}, {{"message", "v"}}},
      {"the name resets after each event", {"event: a\n", "data: 1\n", "\n", "data: 2\n", "\n"},
       {{"a", "1"}, {"message", "2"}}},
      {"CRLF endings", {"data: w\r\n", "\r\n"}, {{"message", "w"}}},
  };
  for (const auto& r : rows) {
    std::vector<std::pair<std::string, std::string>> got;
    // One reader per row, because it holds a half-built event between lines and would carry it
    // into the next row.
    sse_reader reader([&](const sse_event& e) {
      got.emplace_back(e.name, e.data);
      return stream_step::next;
    });
    for (const auto& l : r.lines) reader.line(l);
    // Every row already ends with a blank line, so finish must add nothing; a second copy of the
    // last event would break the comparison.
    reader.finish();
    EXPECT_EQ(got, r.events) << r.name;
  }
}

TEST(BackendClient, RetriesOnlyTheKindsTheRuleNames) {
  fake_backend backend;
  // The first reply comes too late, the second in time.
  backend.script("POST", "/api/t", {{200, "late", "text/plain", 1500ms}, {200, "ok", "text/plain"}});
  std::vector<std::string> log;
  retry_rule rule;
  // Counts the first attempt too, so 2 allows a single retry.
  rule.max_attempts = 2;
  rule.pause = 10ms;
  rule.kinds = {failure_kind::timeout};
  // Called for each failed attempt, the last included. The retryable flag speaks of the failure's
  // kind, not of whether another attempt follows.
  rule.on_failure = [&](int a, const qbk::error& e, bool retryable) {
    log.push_back("failed " + std::to_string(a) + (retryable ? " retryable" : "") + " " +
                  std::to_string(e.code));
  };
  // Receives the number of the attempt about to start, so the first retry logs 2.
  rule.before_retry = [&](int next) { log.push_back("retry " + std::to_string(next)); };
  request q = signed_post("/api/t");
  // The 2s from signed_post would let the 1500ms reply through; 400ms makes the first attempt time
  // out.
  q.total_timeout = 400ms;
  // Ignores the attempt number and sends the same q each time, so only the script decides how
  // attempts differ. The later rounds reuse it.
  std::function<qbk::result<reply>(int)> attempt = [&](int) { return send(backend.base_url(), q); };
  auto got = with_retries(rule, attempt);
  ASSERT_TRUE(got) << got.error().describe();
  EXPECT_EQ(got->body, "ok");
  EXPECT_EQ(log, (std::vector<std::string>{"failed 1 retryable 1", "retry 2"}));

  // A kind outside the rule ends at once; the last attempt ends too.
  log.clear();
  // Both the log and the recorded requests carry over between rounds, and the counts below hold
  // only if each starts empty.
  backend.clear_requests();
  backend.script("POST", "/api/t", {{401, "", "text/plain"}});
  got = with_retries(rule, attempt);
  ASSERT_FALSE(got);
  EXPECT_EQ(kind_of(got.error()), failure_kind::session_expired);
  EXPECT_EQ(backend.requests().size(), 1u);
  // The closing number is the error's code: 7 for the ended session here, 1 for a timeout.
  EXPECT_EQ(log, (std::vector<std::string>{"failed 1 7"}));

  log.clear();
  backend.clear_requests();
  // One late reply is enough for both attempts, as the last scripted reply repeats.
  backend.script("POST", "/api/t", {{200, "late", "text/plain", 1500ms}});
  got = with_retries(rule, attempt);
  ASSERT_FALSE(got);
  EXPECT_EQ(kind_of(got.error()), failure_kind::timeout);
  EXPECT_EQ(backend.requests().size(), 2u);
  // Attempt 2 is still marked retryable, yet no "retry 3" follows because max_attempts is used up.
  EXPECT_EQ(log, (std::vector<std::string>{"failed 1 retryable 1", "retry 2", "failed 2 retryable 1"}));
}
