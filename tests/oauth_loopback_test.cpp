// The sign-in loopback listener over real HTTP (our libcurl client), the
// landing page, and the check of the sign-in address.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sodium.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/log_file.hpp"
#include "bridge/events.hpp"
#include "app/modules.hpp"
#include "support/app_owners.hpp"
#include "oauth_loopback/authorize_url.hpp"
#include "oauth_loopback/landing_page.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "platform/http.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"

using namespace std::chrono_literals;
using namespace qbk::oauth_loopback;
using qbk::platform::http_request;
using qbk::platform::http_send;

namespace {

// One event as the sink received it, copied so that a test can look at it after the listener that
// sent it has gone. A target is a window name such as "main".
struct event {
  std::string name;
  nlohmann::json payload;
  std::optional<std::string> target;
};

// Gives each test its own data home and its own listeners, and records what they send instead of
// passing it to windows. Requests are answered while the test thread is blocked in send(), so
// events arrive on another thread; that is why `events` is only touched with `m` held.
class SigninListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members are built before SetUp runs, so the new data home already exists when the log
    // state is reset. TearDown resets it again while that home is still there.
    qbk::common::reset_log_file_for_testing();
    // The sink captures this fixture, so it must be replaced before the fixture is destroyed;
    // TearDown does that.
    qbk::bridge::set_event_sink([this](const std::string& n, const nlohmann::json& p, const std::optional<std::string>& t) {
      std::lock_guard lock(m);
      events.push_back({n, p, t});
    });
    clear();
  }
  void TearDown() override {
    (void)listeners.cancel("main");
    // Listeners are stopped while the sink is still in place, so an event raised by the cancel or
    // the stop finds `m` and `events` alive. Removing the sink comes after. The cancel's answer is
    // ignored because a test may already have used up the handle.
    listeners.stop_listeners();
    qbk::bridge::set_event_sink({});
    qbk::common::reset_log_file_for_testing();
  }
  // Returns a copy taken under the lock, so a test can index the result while a listener thread
  // may still be adding events.
  std::vector<event> seen() {
    std::lock_guard lock(m);
    return events;
  }
  void clear() {
    std::lock_guard lock(m);
    events.clear();
  }
  // Reads the whole file again on each call, which lets log_shows() notice lines written since the
  // last look.
  std::string log() { return qbk::test::read_file(home.program_dir() / "debug.log"); }
  // Waits up to 5 s for `text` to appear in the log.
  bool log_shows(const std::string& text) {
    // The log line may be written a little after the port closes or the event goes out, so one
    // read would be a race. A line that never comes gives false after the limit instead of a hang.
    return qbk::test::wait_until([&] { return log().find(text) != std::string::npos; }, 5s, 10ms);
  }

  // Declared first, so it is destroyed last: the log file lives in this folder and the listeners
  // must be gone before it is.
  qbk::test::scoped_data_home home;
  std::mutex m;
  std::vector<event> events;
  signin_listeners listeners;  // last: stopped before the rest goes
};

struct answer {
  long status = 0;  // 0: no connection
  std::string body;
};

// Makes one blocking request to the listener. A request that fails gives the default answer with
// status 0, so callers compare one number and need no separate error path.
answer send(std::uint16_t port, const std::string& method, const std::string& path_and_query, const std::string& body = {},
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  http_request req;
  req.method = method;
  req.url = fmt::format("http://127.0.0.1:{}{}", port, path_and_query);
  req.headers = std::move(headers);
  // The body is copied byte for byte, so a row such as "\xff\xfe" reaches the listener as those
  // two bytes although it is not valid UTF-8.
  req.body.assign(body.begin(), body.end());
  req.total_timeout = 5s;
  auto r = http_send(req);
  if (!r) return {};
  return {r->status, r->body};
}

// Polls until a connection to the port is refused (the listener stopped).
bool refused_soon(std::uint16_t port) {
  // The probe has no state, so a running listener answers it with the failure page and status 200
  // and carries on. Polling therefore neither ends the sign-in nor raises an event.
  return qbk::test::wait_until([&] { return send(port, "GET", "/cb").status == 0; }, 5s, 10ms);
}

// One listener serves the whole test, so the order matters: the refused requests and the page
// views leave it running, and the accepted code comes last because it ends the listener.
TEST_F(SigninListenerTest, RoutesAnswerAsTheBrowserAndTheAppExpect) {
  auto started = listeners.start();
  ASSERT_TRUE(started) << started.error().describe();
  const auto port = started->port;
  EXPECT_EQ(started->state.size(), 32u);
  const std::string own = fmt::format("127.0.0.1:{}", port);
  // The correct path with the correct state. Rows that use it differ in just the body or one
  // header, so a refusal can be put down to that difference.
  const std::string code_path = "/code?state=" + started->state;
  struct row {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    long status;
    std::string reply;  // "" = not checked
  };
  // An unknown path is 404, a known path with the wrong method 405. The body of blanks ends in a
  // no-break space: trimming leaves nothing, hence "missing code". A missing, empty, lengthened or
  // misnamed state gives 403, even when the Origin is the listener's own.
  const std::vector<row> rows = {
      {"GET", "/nowhere", "", {}, 404, ""},
      {"GET", "/code", "", {}, 405, ""},
      {"PUT", "/cb", "", {}, 405, ""},
      {"POST", code_path, " \t\n\u00a0", {}, 400, "missing code"},
      {"POST", code_path, "\xff\xfe", {}, 400, ""},
      // Another process on the machine does not know the state.
      {"POST", "/code", "attacker-code", {{"Origin", "http://" + own}}, 403, "forbidden"},
      {"POST", "/code?state=", "attacker-code", {}, 403, "forbidden"},
      {"POST", "/code?state=" + started->state + "x", "attacker-code", {}, 403, "forbidden"},
      {"POST", "/code?other=" + started->state, "attacker-code", {}, 403, "forbidden"},
      // Another site's page, or a name rebound to 127.0.0.1, is not the listener.
      {"POST", code_path, "attacker-code", {{"Origin", "https://evil.example"}}, 403, ""},
      {"POST", code_path, "attacker-code", {{"Origin", "null"}}, 403, ""},
      {"POST", "/error", "access_denied", {{"Host", "rebound.example:" + std::to_string(port)}}, 403, ""},
      {"GET", "/cb?code=x&state=" + started->state, "", {{"Host", "localhost:" + std::to_string(port)}}, 403, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.method + " " + r.path + " " + r.body);
    auto a = send(port, r.method, r.path, r.body, r.headers);
    EXPECT_EQ(a.status, r.status);
    if (!r.reply.empty()) {
      EXPECT_EQ(a.body, r.reply);
    }
  }
  EXPECT_TRUE(seen().empty()) << "no refused request reaches the pages";

  // The landing page carries its script only for the redirect it waits for.
  auto page = send(port, "GET", "/cb?code=abc&state=" + started->state);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(std::string(signin_callback_script())), std::string::npos);
  EXPECT_NE(page.body.find("Connecting to Quillbrook…"), std::string::npos);
  // Both pages come back with status 200, just like the good one, so the status cannot tell them
  // apart. The missing script and the failure text do.
  for (const std::string& q : {std::string("/cb?code=abc"), "/cb?code=abc&state=" + started->state + "x"}) {
    auto other = send(port, "GET", q);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body.find("<script>"), std::string::npos) << q;
    EXPECT_NE(other.body.find("Sign-in failed"), std::string::npos) << q;
  }

  // A code with blanks around it, posted by the page itself, is delivered
  // trimmed to main and the hint window only, then the listener ends.
  auto ok = send(port, "POST", code_path, "  the-code \r\n", {{"Origin", "http://" + own}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  // The events are read without waiting, which relies on the listener sending them before it
  // answers the POST.
  auto got = seen();
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].name, "oauth-callback");
    EXPECT_EQ(got[i].payload, (nlohmann::json{{"code", "the-code"}}));
  }
  // The order is part of the check: main is told first, then the hint window, both with the same
  // payload.
  EXPECT_EQ(got[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(got[1].target, std::optional<std::string>("oauth_hint"));
  EXPECT_TRUE(refused_soon(port)) << "the port is refused after a delivered code";
  EXPECT_TRUE(log_shows(fmt::format("[oauth-loopback] server on port {} shut down", port)));
  // The shut-down line was waited for above, so this search covers what the listener logged up to
  // its end.
  EXPECT_EQ(log().find("the-code"), std::string::npos) << "the code never reaches the log";

  // The spent handle stays: the first cancel afterwards still reports.
  clear();
  EXPECT_TRUE(listeners.cancel("main"));
  EXPECT_FALSE(listeners.cancel("main"));
  // Two cancels but one event: the second found no handle, returned false and sent nothing.
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].name, "oauth-cancelled");
}

// Each row starts its own listener because an error report ends it. The body is trimmed and then
// compared exactly: " access_denied\n" gives the declined message, while "ACCESS_DENIED" and an
// empty body give the general one.
TEST_F(SigninListenerTest, ErrorBodiesBecomeTheTwoMessagesAndEndTheListener) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"access_denied", "Google sign-in was declined. You can try again."},
      {" access_denied\n", "Google sign-in was declined. You can try again."},
      {"ACCESS_DENIED", "Google could not complete sign-in. Please try again."},
      {"missing_code", "Google could not complete sign-in. Please try again."},
      {"", "Google could not complete sign-in. Please try again."},
  };
  for (const auto& [body, message] : rows) {
    SCOPED_TRACE(body);
    clear();
    auto started = listeners.start();
    ASSERT_TRUE(started);
    auto a = send(started->port, "POST", "/error", body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "ok");
    auto got = seen();
    // An error goes to main alone, unlike a delivered code, which the hint window receives too.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "oauth-error");
    EXPECT_EQ(got[0].target, std::optional<std::string>("main"));
    EXPECT_EQ(got[0].payload, (nlohmann::json{{"message", message}}));
    EXPECT_TRUE(refused_soon(started->port));
  }
  EXPECT_TRUE(log_shows("[oauth-loopback] browser reported an unsuccessful sign-in"));
}

// Goes through the time limit, replacement by a new start, and cancel. Events are read after the
// port is refused, so that a late one is not missed, and cleared between the stages so that each
// count stands for one cause.
TEST_F(SigninListenerTest, EveryStopCauseEndsTheListenerWithItsOwnEvent) {
  // Time limit: "oauth-timeout" to main, then the shut-down line.
  auto timed = listeners.start({200ms});
  ASSERT_TRUE(timed);
  EXPECT_TRUE(refused_soon(timed->port));
  EXPECT_TRUE(log_shows("[oauth-loopback] browser callback timed out"));
  auto got = seen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "oauth-timeout");
  EXPECT_EQ(got[0].target, std::optional<std::string>("main"));
  EXPECT_TRUE(got[0].payload.is_null());

  // A new start stops the running listener without any event.
  clear();
  auto first = listeners.start();
  auto second = listeners.start();
  ASSERT_TRUE(first && second);
  // Different ports make the next two checks meaningful: a refusal on the first and an answer on
  // the second cannot come from the same listener.
  EXPECT_NE(first->port, second->port);
  EXPECT_NE(first->state, second->state);
  EXPECT_TRUE(refused_soon(first->port));
  // An unknown path is a harmless sign of life: it gets a 404 and leaves the listener and its
  // state as they were.
  EXPECT_EQ(send(second->port, "GET", "/nowhere").status, 404) << "the new listener runs";
  EXPECT_TRUE(seen().empty());

  // Cancel from the hint window: "oauth-cancelled" to main and its log line.
  EXPECT_TRUE(listeners.cancel("oauth_hint"));
  EXPECT_TRUE(refused_soon(second->port));
  got = seen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "oauth-cancelled");
  EXPECT_EQ(got[0].target, std::optional<std::string>("main"));
  EXPECT_TRUE(log_shows("[oauth-loopback] cancelled from sign-in helper"));

  // A cancel with nothing stored does nothing.
  clear();
  EXPECT_FALSE(listeners.cancel("main"));
  EXPECT_TRUE(seen().empty());
}

// The exit's stop: every listener ends (a browser that sent half a request
// and went quiet holds none of them), its watcher is waited for within the
// grace, no event goes out, and no sign-in starts any more.
TEST_F(SigninListenerTest, TheOwnersStopEndsEveryListenerWithinItsGraceAndRefusesNewOnes) {
  // The second start has already told the first listener to stop, but its watcher may still be
  // finishing, so the stop below has to account for both.
  auto replaced = listeners.start();
  auto running = listeners.start();
  ASSERT_TRUE(replaced && running);
  // A plain socket is needed because http_send sends complete requests.
  const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(slow, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(running->port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // The text breaks off inside the Host header, without the blank line that ends the headers, so
  // the listener is left waiting for the rest.
  const std::string half = "GET /cb?state=" + running->state + " HTTP/1.1\r\nHost: 127.0.0.1";
  ASSERT_EQ(::send(slow, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
  clear();

  const auto t0 = std::chrono::steady_clock::now();
  // A result of 0 in less than the 2 s allowed means the stop returned because the listeners had
  // ended, not because the grace ran out.
  EXPECT_EQ(listeners.stop(2s), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(refused_soon(running->port));
  EXPECT_TRUE(refused_soon(replaced->port));
  EXPECT_TRUE(seen().empty());
  auto late = listeners.start();
  // The refusal lasts for this signin_listeners object. The fixture builds a new one for each
  // test, so the others can still start sign-ins.
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Quillbrook is closing.");
  ::close(slow);
}

TEST(SigninText, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  code\r\n", "code"},
      {"\u00a0\u2003code a\u3000", "code a"},
      {"\u2028\u2029\u0085", ""},
      {"c\u00a0d", "c\u00a0d"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

TEST(LandingPage, EscapesFillsAndInlinesTheFonts) {
  EXPECT_EQ(html_escape(R"(a<b & 'c' "d">)"), "a&lt;b &amp; &#39;c&#39; &quot;d&quot;&gt;");
  // Escaping twice changes the text again, so a caller must pass raw text and let it be escaped
  // once.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");

  const std::string page = render_landing_page("A<B & C's", "Tag>", "Msg \"x\"");
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(page.find("<title>Quillbrook — A&lt;B &amp; C&#39;s</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"title\">A&lt;B &amp; C&#39;s</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"tag\" id=\"tag\">Tag&gt;</p>"), std::string::npos);
  EXPECT_NE(page.find("<p id=\"msg\">Msg &quot;x&quot;</p>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos);
  // The same arguments give the same page, so nothing random or time-dependent goes into it.
  EXPECT_EQ(page, render_landing_page("A<B & C's", "Tag>", "Msg \"x\""));

  // The script is inserted as it is, with "<" and the quotes unescaped, since escaping would break
  // the code. Whatever is passed here must be finished script text, unlike the three texts before
  // it.
  const std::string with_script = render_landing_page("t", "g", "m", "if (a < b) x = \"'\";");
  EXPECT_NE(with_script.find("<script>if (a < b) x = \"'\";</script>"), std::string::npos);

  // The data URLs decode to the exact bytes of the pages' own font files.
  auto decoded = [&](const std::string& family) {
    const std::string marker = "font-family: '" + family + "'; font-style: normal; font-weight: 400; src: url(data:font/woff2;base64,";
    const auto at = page.find(marker);
    EXPECT_NE(at, std::string::npos) << family;
    const auto from = at + marker.size();
    // The data runs up to the bracket that closes url(...); ")" is not a base64 character, so the
    // first one found is the end.
    const std::string b64 = page.substr(from, page.find(')', from) - from);
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // large enough; it is cut to the real length afterwards.
    std::string bin(b64.size(), '\0');
    size_t len = 0;
    // No characters are given to ignore and no end pointer is passed, so a line break or anything
    // left over in the data makes the decoding fail.
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(), b64.size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bin.resize(len);
    return bin;
  };
  const std::string fonts = std::string(QBK_SOURCE_DIR) + "/ui/node_modules/@fontsource/";
  // Compares with the font package under the source folder, so the page's node modules must be
  // installed for this test to pass.
  EXPECT_EQ(decoded("IBM Plex Sans"),
            qbk::test::read_file(fonts + "ibm-plex-sans/files/ibm-plex-sans-latin-400-normal.woff2"));
  EXPECT_EQ(decoded("IBM Plex Serif"),
            qbk::test::read_file(fonts + "ibm-plex-serif/files/ibm-plex-serif-latin-400-normal.woff2"));
  EXPECT_EQ(landing_sans_font().size(), 22588u);
  EXPECT_EQ(landing_serif_font().size(), 19580u);
}

TEST(AuthorizeUrl, OpensOnlyTheHostedAuthorizeEndpointAsParsed) {
  const std::string host = "auth.quillbrook.test";
  struct row {
    std::string in;
    std::string out;  // the address opened, or the refusal text
    bool ok;
  };
  // Addresses are normalised before they are judged. Port 443 is dropped as the https default
  // while 8443 stays; backslashes count as slashes, and tabs and line breaks vanish. "%2E%2e" acts
  // as "..", but in "%2e%2e%2fauthorize" the encoded slash does not separate, so the segment stays
  // whole and the path is refused. With three slashes after the scheme the extra one is skipped,
  // making "auth" the host.
  const std::vector<row> rows = {
      {"https://auth.quillbrook.test/auth/v1/authorize?provider=google&redirect_to=x",
       "https://auth.quillbrook.test/auth/v1/authorize?provider=google&redirect_to=x", true},
      {"HTTPS://AUTH.Quillbrook.TEST/auth/v1/authorize", "https://auth.quillbrook.test/auth/v1/authorize", true},
      {"https://auth.quillbrook.test:8443/auth/v1/authorize", "https://auth.quillbrook.test:8443/auth/v1/authorize", true},
      {"https://auth.quillbrook.test:443/auth/v1/authorize", "https://auth.quillbrook.test/auth/v1/authorize", true},
      {"https://auth.quillbrook.test/auth/v1/../v1/authorize", "https://auth.quillbrook.test/auth/v1/authorize", true},
      {"https://auth.quillbrook.test/auth/v1/%2E%2e/v1/./authorize#f",
       "https://auth.quillbrook.test/auth/v1/authorize#f", true},
      {" \x01https:\\\\auth.quillbrook.test\\auth/v1/author\tize\n ", "https://auth.quillbrook.test/auth/v1/authorize",
       true},
      {"https://auth.quillbrook.test/auth/v1/authorize?a=<b c>", "https://auth.quillbrook.test/auth/v1/authorize?a=%3Cb%20c%3E",
       true},
      {"http://auth.quillbrook.test/auth/v1/authorize", "oauth url must be https: http", false},
      {"javascript:alert(1)", "oauth url must be https: javascript", false},
      {"/auth/v1/authorize", "invalid url: relative URL without a base", false},
      {"", "invalid url: relative URL without a base", false},
      {"https:///auth/v1/authorize", "oauth url must be on auth.quillbrook.test, got: auth", false},
      {"https://", "invalid url: empty host", false},
      {"https://auth.quillbrook.test:99999/auth/v1/authorize", "invalid url: invalid port number", false},
      {"https://auth.quillbrook.test:4a/auth/v1/authorize", "invalid url: invalid port number", false},
      {"https://x.auth.quillbrook.test/auth/v1/authorize", "oauth url must be on auth.quillbrook.test, got: x.auth.quillbrook.test",
       false},
      {"https://auth.quillbrook.test\\@evil.example/auth/v1/authorize",
       "oauth url must target /auth/v1/authorize, got: /@evil.example/auth/v1/authorize", false},
      {"https://auth.quillbrook.test@evil.example/auth/v1/authorize",
       "oauth url must be on auth.quillbrook.test, got: evil.example", false},
      {"https://user:pw@auth.quillbrook.test/auth/v1/authorize", "oauth url must not carry a user name or password", false},
      {"https://auth.quillbrook.test/auth/v1/authorize/", "oauth url must target /auth/v1/authorize, got: /auth/v1/authorize/",
       false},
      {"https://auth.quillbrook.test/auth/v1/authorize/..", "oauth url must target /auth/v1/authorize, got: /auth/v1/", false},
      {"https://auth.quillbrook.test/auth/v1/%2e%2e%2fauthorize",
       "oauth url must target /auth/v1/authorize, got: /auth/v1/%2e%2e%2fauthorize", false},
      {"https://auth.quill<brook.test/auth/v1/authorize", "invalid url: invalid domain character", false},
      {"https://authé.test/auth/v1/authorize", "invalid url: invalid international domain name", false},
  };
  for (const auto& r : rows) {
    // The checks have an order that shows in the messages: the scheme is judged before the host,
    // and the host before the user name. Text before an "@" is a user name, yet that row is
    // refused for its host.
    auto got = check_authorize_url(r.in, host, false);
    if (r.ok) {
      ASSERT_TRUE(got) << r.in << " -> " << got.error().message;
      // The result is the address as parsed and written out again, not the input, so what is
      // opened is exactly what was checked.
      EXPECT_EQ(*got, r.out) << r.in;
    } else {
      ASSERT_FALSE(got) << r.in << " -> " << *got;
      EXPECT_EQ(got.error().message, r.out) << r.in;
    }
  }
  // What is written out reads back as itself, also for an empty authority.
  for (const char* text : {"etps:////autxup@e", "https://A.test:443/a/./b/../c?q=<1>#f g", "mailto:a b"}) {
    auto once = parse_absolute_url(text);
    ASSERT_TRUE(once) << text;
    // Reading the output again must change nothing: a "<" escaped as %3C in the first pass must
    // not become %253C in the second.
    auto again = parse_absolute_url(once->serialize());
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(again->serialize(), once->serialize()) << text;
  }
  // The authority between the second and third slash is empty and the rest is path. Were the empty
  // authority left out when writing, "autxup@e" would move into its place and "e" would be read as
  // the host.
  EXPECT_EQ(parse_absolute_url("etps:////autxup@e")->host, "");

  // Plain http only where the hosted service itself is a loopback stand-in.
  auto local = check_authorize_url("http://127.0.0.1:5454/auth/v1/authorize", "127.0.0.1", true);
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, "http://127.0.0.1:5454/auth/v1/authorize");
}

// Runs the commands against the owners shared by the whole test program. They outlive the fixture,
// so a listener left running by a test would still be there for the next one; TearDown ends it.
class SigninCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The program's owners, for the rest of the test program (the handlers keep them).
    qbk::app::register_modules(qbk::test::process_owners());
  }
  void TearDown() override { qbk::test::process_owners().signin.stop_listeners(); }
  qbk::test::scoped_data_home home;
};

TEST_F(SigninCommandsTest, CommandsKeepToTheirWindowsAndAnswerTheirShapes) {
  auto started = qbk::test::call("main", "start_oauth_loopback");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(started.value["port"].is_number_unsigned());
  EXPECT_TRUE(started.value["state"].is_string());
  auto refused = qbk::test::call("overlay", "start_oauth_loopback");
  EXPECT_EQ(refused.error, "This action is not available from this window.");
  // The listener was started from main and is cancelled from the hint window: both commands reach
  // the same owner, and the refused port below proves that this very listener ended.
  auto cancelled = qbk::test::call("oauth_hint", "cancel_oauth_loopback");
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_TRUE(refused_soon(static_cast<std::uint16_t>(started.value["port"].get<int>())));

  auto bad = qbk::test::call("main", "open_oauth_authorize_url", {{"url", "https://evil.example/auth/v1/authorize"}});
  EXPECT_FALSE(bad.ok);
  // Only the beginning of the message is compared, so the test does not depend on which host is
  // configured.
  EXPECT_EQ(bad.error.rfind("oauth url must be on ", 0), 0u) << bad.error;
  // "x" would also fail as an address, but the window's refusal comes back, so the window is
  // checked before the argument is judged.
  auto other_window = qbk::test::call("oauth_hint", "open_oauth_authorize_url", {{"url", "x"}});
  EXPECT_EQ(other_window.error, "This action is not available from this window.");
}

}  // namespace
