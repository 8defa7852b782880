// The calendar connection and its events against a Google stand-in on
// 127.0.0.1 (token and events endpoints) and a fake browser that follows the
// authorization URL back to the loopback listener.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "backend/http_status.hpp"
#include "calendar/calendar_oauth.hpp"
#include "config/config.hpp"
#include "platform/http.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"

using namespace std::chrono_literals;
using namespace qbk::calendar;
using qbk::backend::status_text;
using qbk::test::fake_backend;
using qbk::test::scripted_reply;

namespace {

// Splits at "&" and then at the first "=", decoding name and value separately, so an encoded "&"
// or "=" inside a value survives. A repeated name keeps its last value, and a URL without "?"
// gives an empty map. The map sorts by name, so it can't show the order of the pairs.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  auto q = url.find('?');
  if (q == std::string::npos) return out;
  std::string rest = url.substr(q + 1);
  auto decode = [](std::string s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // "+" is a blank here, as in form encoding. "%3A" becomes ":", and i then skips the two
      // digits. A "%" with fewer than two characters after it stays as it is, but two that don't
      // start with a hex digit make stoi throw.
      if (s[i] == '+') o.push_back(' ');
      else if (s[i] == '%' && i + 2 < s.size()) {
        o.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else o.push_back(s[i]);
    }
    return o;
  };
  std::size_t at = 0;
  while (at <= rest.size()) {
    // Without the min, the last pair would set amp to npos, and amp + 1 would wrap to 0 and start
    // the loop over for good. With it, "a=1" gives amp = 3 and at = 4, which is past the size and
    // ends the loop.
    auto amp = std::min(rest.find('&', at), rest.size());
    auto pair = rest.substr(at, amp - at);
    auto eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    at = amp + 1;
  }
  return out;
}

// The "?" in front lets query_of read a form body like a URL. A missing key gives "", the same as
// an empty value. The result is copied out before the temporary map goes away.
std::string form_value(const std::string& body, const std::string& key) {
  return query_of("?" + body)[key];
}

// Returns 0 when no HTTP reply came at all, which no real status equals; the connect test uses
// this to see that the listener is closed.
long browse(const std::string& url) {
  qbk::platform::http_request req;
  req.method = "GET";
  req.url = url;
  req.total_timeout = 5s;
  auto r = qbk::platform::http_send(req);
  return r ? r->status : 0;
}

// Shared by the tests that talk to the fake Google server. SetUp points the token and events
// endpoints at it and fixes both clocks to one instant, so expiry times and the event window come
// out as exact numbers. Tests may change `s` between calls, for example to shorten the callback
// wait.
class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.client_id = "client-123.apps.test";
    s.client_secret = "secret-of-the-client-35-characters!";
    s.authorization_endpoint = "https://accounts.test/o/oauth2/v2/auth";
    s.token_endpoint = google.base_url() + "/token";
    s.events_endpoint = google.base_url() + "/calendar/v3/calendars/primary/events";
    s.request_timeout = 5s;
    s.callback_wait = 5s;
    // Reads the member at each call, so expected expiry times can be written as now + n. The clock
    // below is fixed at the same second, 2026-01-01T00:00:00Z.
    s.now_seconds = [this] { return now; };
    s.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)); };
  }
  void TearDown() override {
    // Destroying a std::thread that is still joinable ends the process, so each one is joined
    // here, also after a failed ASSERT.
    for (auto& t : browsers) t.join();
  }
  // A browser that, once opened, sends the listener the redirect that
  // `redirect_query` builds from the authorization URL's state.
  connect_hooks browser(std::function<std::vector<std::string>(const std::string& state)> redirect_queries) {
    connect_hooks h;
    h.open_url = [this, redirect_queries](const std::string& url) -> qbk::result<void> {
      opened = url;
      auto q = query_of(url);
      // browse blocks until it has a reply, so the redirects go out from a thread of their own and
      // open_url can return first. The captures are copies because the thread outlives this call.
      browsers.emplace_back([q, redirect_queries] {
        // The redirects are sent one after another, each waiting for its reply, so a test can rely
        // on their order. at() throws if the authorization URL lacks the state or the redirect
        // address, and an exception leaving a thread ends the process.
        for (const auto& rq : redirect_queries(q.at("state"))) browse(q.at("redirect_uri") + "?" + rq);
      });
      return {};
    };
    h.show_hint = [this] { ++shown; };
    h.park_hint = [this] { ++parked; };
    return h;
  }
  // Reads the config first and changes three fields, so whatever else is stored stays. A failed
  // ASSERT leaves just this helper, not the test that called it.
  void store(const std::string& access, const std::string& refresh, std::int64_t expires_at) {
    auto c = qbk::config::read_config();
    c.google_calendar_access_token = access;
    c.google_calendar_refresh_token = refresh;
    c.google_calendar_expires_at = expires_at;
    ASSERT_TRUE(qbk::config::write_config(c));
  }

  qbk::test::scoped_data_home home;
  fake_backend google;
  google_settings s;
  std::int64_t now = 1'767'225'600;
  std::string opened;
  std::vector<std::thread> browsers;
  std::atomic<int> shown{0}, parked{0};
};

TEST(Pkce, MatchesTheRfcVectorAndMakesFreshUrlSafeValues) {
  EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto url_safe = [](const std::string& v) {
    return v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
  };
  const auto v = generate_pkce_verifier();
  const auto st = generate_oauth_state();
  // 32 bytes in base64 without padding take 43 characters (256 bits / 6, rounded up). That is the
  // length of a SHA-256 challenge and also the shortest verifier PKCE allows.
  EXPECT_EQ(v.size(), 43u);
  EXPECT_EQ(pkce_challenge_s256(v).size(), 43u);
  EXPECT_EQ(st.size(), 32u);
  EXPECT_TRUE(url_safe(v) && url_safe(st) && url_safe(pkce_challenge_s256(v)));
  EXPECT_NE(v, generate_pkce_verifier());
}

TEST(CalendarUrl, AuthorizationUrlHasTheTenPairsInOrderFormEncoded) {
  google_settings s;
  s.client_id = "id 1";
  s.authorization_endpoint = "https://accounts.test/o/oauth2/v2/auth";
  // Compared as one string because query_of would lose the order of the pairs. The blank in "id 1"
  // must come out as "+", while ":" and "/" become %3A and %2F.
  EXPECT_EQ(build_calendar_auth_url(s, "http://127.0.0.1:5000/cb", "CH", "ST"),
            "https://accounts.test/o/oauth2/v2/auth?client_id=id+1&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcb"
            "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events.readonly"
            "&access_type=offline&include_granted_scopes=true&prompt=consent&code_challenge=CH"
            "&code_challenge_method=S256&state=ST");
  // The state must match exactly: one different letter, a trailing blank or no state at all is
  // refused.
  EXPECT_TRUE(check_oauth_state({{"state", "abc"}}, "abc"));
  EXPECT_FALSE(check_oauth_state({{"state", "abd"}}, "abc"));
  EXPECT_FALSE(check_oauth_state({{"state", "abc "}}, "abc"));
  EXPECT_FALSE(check_oauth_state({}, "abc"));
}

TEST(CalendarText, TimesStatusesAndReplies) {
  using namespace std::chrono;
  const system_clock::time_point base{seconds(1'767'225'600)};
  // The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, the fewest that lose
  // nothing: 120 ms gives .120 and 5 µs gives .000005. The 7 ns case needs a system_clock that
  // counts nanoseconds, as libstdc++'s does.
  EXPECT_EQ(rfc3339_utc(base), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2026-01-01T00:00:00.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(5)), "2026-01-01T00:00:00.000005+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(7)), "2026-01-01T00:00:00.000000007+00:00");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");

  auto t = parse_token_response(R"({"access_token":"a","expires_in":3599,"scope":"x"})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->expires_in, 3599);
  EXPECT_FALSE(t->refresh_token);
  // In turn: no access token, the same field twice, a lifetime given as a string, a JSON array in
  // place of an object, and text that isn't JSON.
  for (const char* bad : {R"({"expires_in":1})", R"({"access_token":"a","access_token":"b"})",
                          R"({"access_token":"a","expires_in":"1"})", "[]", "nope"}) {
    EXPECT_FALSE(parse_token_response(bad)) << bad;
  }
  EXPECT_EQ(parse_token_response(R"({"access_token":"a","access_token":"b"})").error().message.rfind(
                "duplicate field `access_token`", 0),
            0u);
}

TEST(CalendarEvents, MapsTimedAllDayAndUntitledEventsInGoogleOrder) {
  // Event 3 has neither a time nor a date in its start and is dropped. A missing summary becomes
  // "(No title)", but the empty one of event 4 stays empty. Event 4 also has an empty end, which
  // takes the start's value. Event 5 shows that all_day follows the start, even when the end is a
  // plain date.
  auto events = parse_google_events(R"({"kind":"x","items":[
    {"id":"1","summary":"Standup","start":{"dateTime":"2026-01-01T09:00:00+01:00","timeZone":"Z"},"end":{"dateTime":"2026-01-01T09:15:00+01:00"},"hangoutLink":"https://meet.test/a"},
    {"id":"2","start":{"date":"2026-01-02"},"end":{"date":"2026-01-03"},"location":"Office"},
    {"id":"3","summary":null,"start":{},"end":{}},
    {"id":"4","summary":"","start":{"dateTime":"2026-01-04T10:00:00Z"},"end":{}},
    {"id":"5","start":{"dateTime":"2026-01-05T10:00:00Z"},"end":{"date":"2026-01-06"}}]})");
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_EQ(serialize_calendar_events(*events),
            R"J([{"id":"1","title":"Standup","start":"2026-01-01T09:00:00+01:00","end":"2026-01-01T09:15:00+01:00","all_day":false,"hangout_link":"https://meet.test/a","location":null},)J"
            R"J({"id":"2","title":"(No title)","start":"2026-01-02","end":"2026-01-03","all_day":true,"hangout_link":null,"location":"Office"},)J"
            R"J({"id":"4","title":"","start":"2026-01-04T10:00:00Z","end":"2026-01-04T10:00:00Z","all_day":false,"hangout_link":null,"location":null},)J"
            R"J({"id":"5","title":"(No title)","start":"2026-01-05T10:00:00Z","end":"2026-01-06","all_day":false,"hangout_link":null,"location":null}])J");
  // A reply without "items" is an empty list, while "items": null below is an error.
  EXPECT_EQ(serialize_calendar_events(*parse_google_events("{}")), "[]");
  for (const char* bad : {R"({"items":null})", R"({"items":[{"start":{},"end":{}}]})", R"({"items":[{"id":"1","end":{}}]})",
                          R"({"items":[],"items":[]})", R"({"items":[{"id":"1","start":{"date":"a","date":"b"},"end":{}}]})"}) {
    EXPECT_FALSE(parse_google_events(bad)) << bad;
  }
}

TEST_F(CalendarTest, ConnectExchangesTheCodeWithTheVerifierAndStoresTheTokens) {
  google.handle("POST", "/token", [&](const qbk::test::recorded_request&) {
    return scripted_reply{200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})"};
  });
  auto r = connect_calendar(s, browser([](const std::string& st) {
    return std::vector<std::string>{"state=" + st + "x&code=forged",  // a stray link: failure page, keeps waiting
                                    "state=" + st + "&code=the-code"};
  }));
  ASSERT_TRUE(r) << r.error().message;
  auto auth = query_of(opened);
  auto reqs = google.requests_to("/token");
  // Exactly one exchange: the forged code from the first redirect didn't reach the token endpoint.
  ASSERT_EQ(reqs.size(), 1u);
  const auto& body = reqs[0].body;
  EXPECT_EQ(body.rfind("client_id=client-123.apps.test&client_secret=", 0), 0u) << body;
  EXPECT_EQ(form_value(body, "code"), "the-code");
  EXPECT_EQ(form_value(body, "grant_type"), "authorization_code");
  EXPECT_EQ(form_value(body, "redirect_uri"), auth["redirect_uri"]);
  // The verifier is sent here for the first time; hashed, it must give the challenge that went out
  // in the authorization URL.
  EXPECT_EQ(pkce_challenge_s256(form_value(body, "code_verifier")), auth["code_challenge"]);
  auto c = qbk::config::read_config();
  EXPECT_EQ(c.google_calendar_access_token, "at-1");
  EXPECT_EQ(c.google_calendar_refresh_token, "rt-1");
  EXPECT_EQ(c.google_calendar_expires_at, now + 3600);
  EXPECT_EQ(shown.load(), 1);
  EXPECT_EQ(parked.load(), 1);
  // The listener is gone once the command answered.
  EXPECT_EQ(browse(auth["redirect_uri"] + "?state=" + auth["state"] + "&code=late"), 0);
}

TEST_F(CalendarTest, CallbackDecisionsAndTokenFailuresGiveTheirTexts) {
  // The endpoint would grant tokens if asked, so a callback that wrongly led to an exchange would
  // show up as a success and in the request count below.
  google.script("POST", "/token", {{200, R"({"access_token":"at-1","refresh_token":"rt-1"})"}});
  struct row {
    std::string query;  // {S} is the right state
    std::string text;
  };
  // An error wins over a code in the same redirect, and its description, when there is one, wins
  // over the error's short name.
  const std::vector<row> rows = {
      {"state={S}&error=access_denied&code=c", "access_denied"},
      {"state={S}&error=access_denied&error_description=Denied+by+user", "Denied by user"},
      {"state={S}", "missing code"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    auto res = connect_calendar(s, browser([q = r.query](const std::string& st) {
      std::string out = q;
      out.replace(out.find("{S}"), 3, st);
      return std::vector<std::string>{out};
    }));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, r.text);
  }
  EXPECT_TRUE(google.requests_to("/token").empty());

  // Only a wrong state within the wait: the wait runs out.
  s.callback_wait = 300ms;
  auto stray = connect_calendar(s, browser([](const std::string&) { return std::vector<std::string>{"code=c"}; }));
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().message, "OAuth timed out");
  s.callback_wait = 5s;

  auto good = [](const std::string& st) { return std::vector<std::string>{"state=" + st + "&code=c"}; };
  const std::vector<std::pair<scripted_reply, std::string>> token_rows = {
      {{400, R"({"error":"invalid_grant"})"}, R"(token exchange 400 Bad Request: {"error":"invalid_grant"})"},
      {{200, R"({"token_type":"Bearer"})"}, "token parse failed: missing field `access_token`"},
      // A first connection without a refresh token would not last.
      {{200, R"({"access_token":"a"})"},
       "Google did not grant lasting calendar access. Remove Quillbrook in your Google account's third-party access, "
       "then connect again."},
  };
  for (const auto& [reply, text] : token_rows) {
    google.script("POST", "/token", {reply});
    auto res = connect_calendar(s, browser(good));
    ASSERT_FALSE(res);
    // Just the start is compared, so a parser may add details such as a position after the
    // expected text.
    EXPECT_EQ(res.error().message.substr(0, text.size()), text);
  }
  // None of the failed attempts above may leave a connection behind, including the one that did
  // receive an access token.
  EXPECT_FALSE(calendar_connected());

  connect_hooks broken = browser(good);
  broken.open_url = [](const std::string&) -> qbk::result<void> { return qbk::fail("gio", "no handler"); };
  // The earlier attempts raised the counter. From zero, it shows that no hint appears when the
  // browser can't be opened.
  shown = 0;
  auto no_browser = connect_calendar(s, broken);
  ASSERT_FALSE(no_browser);
  EXPECT_EQ(no_browser.error().message, "opener failed: no handler");
  EXPECT_EQ(shown.load(), 0);
}

TEST_F(CalendarTest, FetchUsesTheStoredTokenWhileSixtySecondsRemainAndRefreshesOtherwise) {
  google.script("POST", "/token", {{200, R"({"access_token":"fresh","expires_in":3600})"}});
  google.script("GET", "/calendar/v3/calendars/primary/events", {{200, R"({"items":[]})"}});
  struct row {
    std::string access;
    std::int64_t expires_in;  // relative to now; 0 means expires_at 0
    bool refresh;
  };
  // The limit is inclusive: with 60 seconds left the stored token is used, with 59 it is
  // refreshed. An unknown expiry (0) or an empty access token also forces a refresh, the latter
  // even with 600 seconds left.
  for (const auto& r : std::vector<row>{{"stored", 60, false}, {"stored", 59, true}, {"stored", 0, true}, {"", 600, true}}) {
    SCOPED_TRACE(r.expires_in);
    store(r.access, "rt", r.expires_in == 0 ? 0 : now + r.expires_in);
    google.clear_requests();
    auto events = fetch_calendar_events(s, std::nullopt);
    ASSERT_TRUE(events) << events.error().message;
    EXPECT_EQ(google.requests_to("/token").size(), r.refresh ? 1u : 0u);
    auto get = google.requests_to("/calendar/v3/calendars/primary/events");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].header("Authorization"), std::optional<std::string>(r.refresh ? "Bearer fresh" : "Bearer stored"));
    if (r.refresh) {
      auto c = qbk::config::read_config();
      EXPECT_EQ(c.google_calendar_access_token, "fresh");
      EXPECT_EQ(c.google_calendar_refresh_token, "rt") << "kept when Google sends none";
      EXPECT_EQ(c.google_calendar_expires_at, now + 3600);
      EXPECT_EQ(form_value(google.requests_to("/token")[0].body, "grant_type"), "refresh_token");
    }
  }
  // Not connected: no request at all.
  store("stored", "", now + 600);
  google.clear_requests();
  // The access token is good for another 600 seconds, yet without a refresh token the calendar
  // counts as not connected.
  auto none = fetch_calendar_events(s, 5);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "calendar not connected");
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(CalendarTest, FetchSendsTheWindowAndTheClampedCount) {
  google.script("GET", "/calendar/v3/calendars/primary/events", {{200, "{}"}});
  store("stored", "rt", now + 600);
  // No count means 10 and anything above 50 is cut to 50, but 0 is sent as 0 and not replaced by
  // the default. The window checked below runs 30 days from the fixed clock.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::string>> rows = {
      {std::nullopt, "10"}, {7, "7"}, {50, "50"}, {51, "50"}, {1000, "50"}, {0, "0"}};
  for (const auto& [in, sent] : rows) {
    google.clear_requests();
    ASSERT_TRUE(fetch_calendar_events(s, in));
    auto q = google.requests_to("/calendar/v3/calendars/primary/events").at(0).query;
    // As the server decoded it (sorted by name): "+" came percent-encoded,
    // else it would read as a blank. The order is the encoder's, checked above.
    EXPECT_EQ(q, "maxResults=" + sent +
                     "&orderBy=startTime&singleEvents=true&timeMax=2026-01-31T00:00:00+00:00"
                     "&timeMin=2026-01-01T00:00:00+00:00");
  }
}

TEST_F(CalendarTest, FetchFailuresAndTheLostConnection) {
  struct row {
    scripted_reply token;   // status 0: not asked (stored token used)
    scripted_reply events;
    std::string text;
    bool cleared;
  };
  // Only invalid_grant drops the stored tokens, since a new login is then needed. After the other
  // failures the connection stays, so a later fetch can try again.
  const std::vector<row> rows = {
      {{400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"}, {}, "calendar reconnect required", true},
      {{400, R"({"error":"invalid_request"})"}, {}, R"(token refresh 400 Bad Request: {"error":"invalid_request"})", false},
      {{200, R"({"expires_in":5})"}, {}, "refresh parse failed: missing field `access_token`", false},
      {{0, ""}, {401, "unauth"}, "calendar API 401 Unauthorized: unauth", false},
      {{0, ""}, {200, R"({"items":[{"start":{},"end":{}}]})"}, "calendar parse failed: missing field `id`", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // 600 seconds left keeps the token endpoint out of the row; an expiry of 0 forces the refresh
    // whose reply the row tests.
    store("stored", "rt", r.token.status == 0 ? now + 600 : 0);
    google.script("POST", "/token", {r.token});
    google.script("GET", "/calendar/v3/calendars/primary/events", {r.events});
    google.clear_requests();
    auto res = fetch_calendar_events(s, 10);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message.substr(0, r.text.size()), r.text);
    auto c = qbk::config::read_config();
    EXPECT_EQ(c.google_calendar_refresh_token.empty(), r.cleared);
    EXPECT_EQ(c.google_calendar_access_token.empty(), r.cleared);
    if (r.cleared) {
      EXPECT_EQ(c.google_calendar_expires_at, 0);
    }
    if (r.token.status == 0) {
      EXPECT_TRUE(google.requests_to("/token").empty());
    }
  }
  // Nothing listens on this port, so the refresh fails without any HTTP status and gets a text of
  // its own.
  s.token_endpoint = fmt::format("http://127.0.0.1:{}/token", qbk::test::unused_loopback_port());
  store("stored", "rt", 0);
  auto down = fetch_calendar_events(s, 10);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message.rfind("refresh request failed: ", 0), 0u) << down.error().message;
}

TEST_F(CalendarTest, ARefreshRacingAHistorySaveLosesNeither) {
  // An expiry of 0 makes the fetch refresh first, which opens the gap in which the other thread
  // saves.
  store("old", "rt", 0);
  // Google answers slowly; a dictation is saved meanwhile.
  google.script("POST", "/token", {{200, R"({"access_token":"fresh","expires_in":3600})", "application/json", 400ms}});
  google.script("GET", "/calendar/v3/calendars/primary/events", {{200, "{}"}});
  std::jthread dictation([this] {
    // Saved while the refresh waits for Google's answer.
    ASSERT_TRUE(qbk::test::wait_until([this] { return !google.requests_to("/token").empty(); }, 5s));
    // This save lands after the refresh request went out and before its answer. If the refresh
    // then wrote back a config it had read earlier, the new entry would be lost; the checks below
    // need both the fresh token and the entry.
    auto c = qbk::config::read_config();
    c.history.push_back(qbk::config::HistoryEntry{});
    c.history.back().time = "2026-01-01T00:00:00+00:00";
    c.history.back().text = "saved during the refresh";
    ASSERT_TRUE(qbk::config::write_config(c));
  });
  auto events = fetch_calendar_events(s, 10);
  // Joined before the config is read again, so the save has finished; the jthread's own join would
  // come at the end of the test, after the checks.
  dictation.join();
  ASSERT_TRUE(events) << events.error().message;
  auto c = qbk::config::read_config();
  EXPECT_EQ(c.google_calendar_access_token, "fresh");
  ASSERT_EQ(c.history.size(), 1u);
  EXPECT_EQ(c.history[0].text, "saved during the refresh");

  // Disconnect clears exactly the three fields.
  ASSERT_TRUE(disconnect_calendar());
  c = qbk::config::read_config();
  EXPECT_TRUE(c.google_calendar_access_token.empty());
  EXPECT_TRUE(c.google_calendar_refresh_token.empty());
  EXPECT_EQ(c.google_calendar_expires_at, 0);
  EXPECT_EQ(c.history.size(), 1u);
  EXPECT_FALSE(calendar_connected());
}

}  // namespace
