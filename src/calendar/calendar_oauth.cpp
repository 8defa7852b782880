/*
 * Links the user's Google Calendar through an OAuth code flow with PKCE and reads the coming
 * events. connect_calendar listens on a loopback port, opens the consent page, waits for the
 * redirect to bring a code, trades it for tokens and stores them in the config.
 * fetch_calendar_events takes them from there, renews the access token when it is close to expiry,
 * then asks for the events. A stored refresh token is what counts as being connected. The
 * listener's route and the waiting command meet in one mutex-guarded slot.
 */
#include "calendar/calendar_oauth.hpp"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "config/config.hpp"
#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/record.hpp"
#include "common/time.hpp"
#include "backend/http_status.hpp"
#include "oauth_loopback/landing_page.hpp"
#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/loopback_server.hpp"
#include "backend/endpoints.hpp"

namespace qbk::calendar {
namespace {

// Google gives a timed event a dateTime and an all-day event a date; keeping both optional lets
// parse_google_events tell which one came.
struct GoogleEventTime {
  std::optional<std::string> dateTime;
  std::optional<std::string> date;
};
struct GoogleEvent {
  std::string id;
  std::optional<std::string> summary;
  GoogleEventTime start;
  GoogleEventTime end;
  std::optional<std::string> hangoutLink;
  std::optional<std::string> location;
};
struct GoogleEventsList {
  // Absent reads as empty; null or another type makes the answer unreadable.
  std::vector<GoogleEvent> items;
};

}  // namespace
}  // namespace qbk::calendar

namespace qbk::common {
using namespace qbk::calendar;
// Only the access token is marked required: a refresh answer often brings no new refresh token,
// and the callers then keep the stored one.
template <>
struct record_spec<GoogleTokenResponse> {
  static constexpr std::string_view name = "GoogleTokenResponse";
  static constexpr std::array fields{
      field<&GoogleTokenResponse::access_token>("access_token", required),
      field<&GoogleTokenResponse::refresh_token>("refresh_token"),
      field<&GoogleTokenResponse::expires_in>("expires_in"),
  };
};
// The using-directive above makes the file-local types visible here. These specialisations have to
// come before the parsers, whose read_json_text calls would otherwise instantiate the general
// template first.
template <>
struct record_spec<GoogleEventTime> {
  static constexpr std::string_view name = "GoogleEventTime";
  static constexpr std::array fields{
      field<&GoogleEventTime::dateTime>("dateTime"),
      field<&GoogleEventTime::date>("date"),
  };
};
template <>
struct record_spec<GoogleEvent> {
  static constexpr std::string_view name = "GoogleEvent";
  static constexpr std::array fields{
      field<&GoogleEvent::id>("id", required),
      field<&GoogleEvent::summary>("summary"),
      field<&GoogleEvent::start>("start", required),
      field<&GoogleEvent::end>("end", required),
      field<&GoogleEvent::hangoutLink>("hangoutLink"),
      field<&GoogleEvent::location>("location"),
  };
};
template <>
struct record_spec<GoogleEventsList> {
  static constexpr std::string_view name = "GoogleEventsList";
  static constexpr std::array fields{field<&GoogleEventsList::items>("items")};
};
}  // namespace qbk::common

namespace qbk::calendar {
namespace {

// The length is passed explicitly, so zero bytes in a digest or in random data do not cut the text
// short.
std::string url_safe_base64(const unsigned char* bytes, std::size_t n) {
  return common::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// n counts random bytes, not characters: 24 bytes come out as 32 characters of base64.
std::string random_url_safe(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  platform::random_bytes(bytes.data(), bytes.size());
  auto out = url_safe_base64(bytes.data(), bytes.size());
  // The raw bytes are wiped before the vector gives its memory back; the returned text carries the
  // same value, so the caller holds the secret from here on.
  platform::wipe(bytes.data(), bytes.size());
  return out;
}

// getenv gives null for an unset name, which a std::string must not be built from. Unset and empty
// both come out as "", which connect_calendar reports as not configured.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

platform::http_request form_post(const google_settings& s, const std::vector<std::pair<std::string, std::string>>& form) {
  platform::http_request req;
  req.method = "POST";
  req.url = s.token_endpoint;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const std::string body = form_encode(form);
  req.body.assign(body.begin(), body.end());
  req.total_timeout = s.request_timeout;
  // The connect limit is 30 seconds but never more than the whole request gets: a request_timeout
  // of 60 s gives 30 s here, one of 10 s gives 10 s.
  req.connect_timeout = std::min(s.request_timeout, std::chrono::milliseconds(30000));
  return req;
}

// The three calendar fields changed on a fresh read of the settings, so a
// dictation or any other change saved while we waited on Google survives.
result<void> save_calendar_fields(const std::function<void(config::Config&)>& change) {
  // `change` returns nothing, so a callback that decides against saving has to say so through a
  // captured variable, as connect_calendar does with `lasting`.
  auto saved = config::update_config(change);
  if (!saved) return fail(saved.error());
  return {};
}

std::int64_t now_of(const google_settings& s) {
  return s.now_seconds ? s.now_seconds() : static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

const google_settings& default_google_settings() {
  // Built once, on the first call, and shared after that; a change to the environment variables
  // later in the process is not seen.
  static const google_settings s = [] {
    google_settings g;
    const auto& e = backend::endpoint_settings();
    g.client_id = env_or_empty("QUILLBROOK_GOOGLE_CLIENT_ID");
    g.client_secret = env_or_empty("QUILLBROOK_GOOGLE_CLIENT_SECRET");
    g.authorization_endpoint = e.google_auth_url;
    g.token_endpoint = e.google_token_url;
    g.events_endpoint = e.google_calendar_url + "/calendars/primary/events";
    return g;
  }();
  return s;
}

// 32 bytes encode to 43 characters without padding, the shortest verifier PKCE accepts, so the
// count must not go down.
std::string generate_pkce_verifier() { return random_url_safe(32); }
std::string generate_oauth_state() { return random_url_safe(24); }

// Hashes the verifier's text, not the random bytes behind it, because Google repeats the same hash
// over the code_verifier it receives in the token exchange.
std::string pkce_challenge_s256(const std::string& verifier) {
  const auto digest = platform::sha256(verifier);
  return url_safe_base64(digest.data(), digest.size());
}

// Encodes byte by byte, so "a b&c" becomes "a+b%26c" and a two-byte UTF-8 character becomes two
// %XX groups. The same form serves POST bodies and query strings.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto enc = [](const std::string& s) {
    std::string out;
    for (char ch : s) {
      // isalnum is undefined for negative values, which a plain char above 127 can be.
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(ch);
      else if (c == ' ') out.push_back('+');
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += enc(k) + "=" + enc(v);
  }
  return out;
}

// access_type=offline asks for a refresh token, and prompt=consent makes Google ask again on a
// repeated connection, where it could otherwise leave that token out. The endpoint must not carry
// a query of its own, as "?" is added here.
std::string build_calendar_auth_url(const google_settings& s, const std::string& redirect_uri,
                                    const std::string& code_challenge, const std::string& state) {
  return s.authorization_endpoint + "?" +
         form_encode({{"client_id", s.client_id},
                      {"redirect_uri", redirect_uri},
                      {"response_type", "code"},
                      {"scope", s.scope},
                      {"access_type", "offline"},
                      {"include_granted_scopes", "true"},
                      {"prompt", "consent"},
                      {"code_challenge", code_challenge},
                      {"code_challenge_method", "S256"},
                      {"state", state}});
}

// A request without any state is treated like one with the wrong state.
bool check_oauth_state(const std::map<std::string, std::string>& query, const std::string& expected_state) {
  auto it = query.find("state");
  return it != query.end() && it->second == expected_state;
}

result<GoogleTokenResponse> parse_token_response(std::string_view body) {
  return common::read_json_text<GoogleTokenResponse>(body);
}

// Keeps Google's order. An item whose start has neither form is left out, while a body that cannot
// be read fails the whole call.
result<std::vector<CalendarEvent>> parse_google_events(std::string_view body) {
  auto list = common::read_json_text<GoogleEventsList>(body);
  if (!list) return fail(list.error());
  std::vector<CalendarEvent> out;
  for (auto& e : list->items) {
    CalendarEvent c;
    // dateTime wins if both are given; only a bare date marks the event as all-day.
    if (e.start.dateTime) {
      c.start = *e.start.dateTime;
    } else if (e.start.date) {
      c.start = *e.start.date;
      c.all_day = true;
    } else {
      continue;
    }
    // An end with neither form takes the start, giving an event of no length. Google's all-day end
    // date is exclusive and is passed on as it came: an event on 5 March ends on 6 March.
    c.end = e.end.dateTime ? *e.end.dateTime : e.end.date ? *e.end.date : c.start;
    c.id = std::move(e.id);
    c.title = e.summary ? *e.summary : "(No title)";
    c.hangout_link = std::move(e.hangoutLink);
    c.location = std::move(e.location);
    out.push_back(std::move(c));
  }
  return out;
}

// Joins the records' own JSON texts; an empty list gives "[]".
std::string serialize_calendar_events(const std::vector<CalendarEvent>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ",";
    out += common::write_json(events[i]);
  }
  return out + "]";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) { return common::format_rfc3339_utc(t); }

// ---- connect ---------------------------------------------------------------

namespace {

using callback_result = result<std::string>;  // the code, or the failure text

// The one-shot slot between the listener's route and the waiting command.
struct callback_slot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<callback_result> value;
  // Set together with `value` under `m` and never reset, so whoever sees true under the lock can
  // read the value.
  bool filled = false;
};

const char* success_title = "Return to Quillbrook";
// The page goes out before the token exchange has begun, so it can only say that the connection is
// being finished.
const char* success_message = "You can close this tab. Quillbrook is finishing your calendar connection.";
const char* failure_title = "Calendar connection failed";
const char* failure_message = "Return to Quillbrook and try connecting your calendar again.";

}  // namespace

// Blocks its thread for up to callback_wait and then for the token request. show_hint and
// park_hint may be left empty; open_url is called without a test and has to be set.
result<void> connect_calendar(const google_settings& s, const connect_hooks& hooks) {
  if (s.client_id.empty() || s.client_secret.empty()) {
    return fail("calendar", "Google Calendar is not configured in this build.");
  }
  const std::string verifier = generate_pkce_verifier();
  const std::string challenge = pkce_challenge_s256(verifier);
  const std::string state = generate_oauth_state();

  // Shared with the route, so a request still being served when the wait gives up has a slot to
  // write to.
  auto slot = std::make_shared<callback_slot>();
  platform::loopback_options options;
  options.routes = {{"GET", "/cb", [slot, state](const platform::loopback_request& req) {
                       std::map<std::string, std::string> query;
                       // emplace keeps the first of repeated parameters: state=a&state=b is judged
                       // by a.
                       for (const auto& [k, v] : req.query) query.emplace(k, v);
                       callback_result outcome = fail("calendar", "missing code");
                       bool success = false;
                       // The order matters: the state is judged before any other parameter is
                       // used, the description is preferred to the bare error word, and an answer
                       // with both an error and a code counts as a failure.
                       if (!check_oauth_state(query, state)) {
                         outcome = fail("calendar", "state mismatch");
                       } else if (auto d = query.find("error_description"); d != query.end()) {
                         outcome = fail("calendar", d->second);
                       } else if (auto e = query.find("error"); e != query.end()) {
                         outcome = fail("calendar", e->second);
                       } else if (auto c = query.find("code"); c != query.end()) {
                         outcome = c->second;
                         success = true;
                       }
                       {
                         std::lock_guard lock(slot->m);
                         // A request with a wrong state is not the redirect we
                         // wait for: it gets the failure page but leaves the
                         // slot to the real one (a stray or forged link must
                         // not end the connection).
                         const bool stray = !check_oauth_state(query, state);
                         // The first matching redirect settles the outcome; a repeated one still
                         // gets its page but changes nothing.
                         if (!slot->filled && !stray) {
                           slot->filled = true;
                           slot->value = std::move(outcome);
                           slot->cv.notify_all();
                         }
                       }
                       // The address of this page holds the code and the state; no-referrer keeps
                       // it out of Referer headers and no-store keeps the reply out of caches.
                       return platform::loopback_reply{
                           200, "text/html; charset=utf-8",
                           oauth_loopback::render_landing_page(success ? success_title : failure_title,
                                                               "Google Calendar",
                                                               success ? success_message : failure_message),
                           {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}}};
                     }}};
  auto server = platform::loopback_server::start(std::move(options));
  if (!server) return fail("calendar", "bind failed: " + server.error().message);
  // The port is known only once the server has started. The token exchange sends this same text
  // again, and Google refuses the code if the two differ.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/cb", (*server)->port());
  const std::string url = build_calendar_auth_url(s, redirect_uri, challenge, state);

  // Stands unless the slot is filled before the wait runs out.
  callback_result outcome = fail("calendar", "OAuth timed out");
  {
    // From here every way out stops the listener and parks the hint.
    struct guard {
      std::unique_ptr<platform::loopback_server>& server;
      const connect_hooks& hooks;
      // Runs even when open_url failed and show_hint was never called, so park_hint has to cope
      // with a hint that was not shown.
      ~guard() {
        server->stop();
        if (hooks.park_hint) hooks.park_hint();
      }
    } g{*server, hooks};
    if (auto opened = hooks.open_url(url); !opened) {
      return fail("calendar", "opener failed: " + opened.error().message);
    }
    if (hooks.show_hint) hooks.show_hint();
    // Declared after the guard and so destroyed before it: the mutex is free again when the server
    // is stopped, and a route waiting for it can finish.
    std::unique_lock lock(slot->m);
    // The predicate is tested before sleeping, so a redirect that arrived while the hint was being
    // shown is picked up at once.
    if (slot->cv.wait_for(lock, s.callback_wait, [&] { return slot->filled; })) outcome = std::move(*slot->value);
  }
  if (!outcome) return fail(outcome.error());

  // The verifier leaves the process for the first time here; the browser saw only its hash, so the
  // code alone is not enough to get tokens.
  auto reply = platform::http_send(form_post(s, {{"client_id", s.client_id},
                                                 {"client_secret", s.client_secret},
                                                 {"code", *outcome},
                                                 {"code_verifier", verifier},
                                                 {"grant_type", "authorization_code"},
                                                 {"redirect_uri", redirect_uri}}));
  if (!reply) return fail("calendar", "token request failed: " + reply.error().message);
  if (reply->status < 200 || reply->status > 299) {
    return fail("calendar", fmt::format("token exchange {}: {}", backend::status_text(reply->status), reply->body));
  }
  auto token = parse_token_response(reply->body);
  if (!token) return fail("calendar", "token parse failed: " + token.error().message);

  const std::int64_t now = now_of(s);
  bool lasting = true;
  // The test for a refresh token sits inside the change so that it sees the settings being
  // updated, not an earlier copy. `lasting` is looked at before `saved`, so this refusal is the
  // one reported.
  auto saved = save_calendar_fields([&](config::Config& c) {
    // Without a refresh token, stored or new, the connection would end
    // within the hour while the command reported success.
    if (!token->refresh_token && c.google_calendar_refresh_token.empty()) {
      lasting = false;
      return;
    }
    c.google_calendar_access_token = token->access_token;
    if (token->refresh_token) c.google_calendar_refresh_token = *token->refresh_token;
    // Stored as a point in time: at 1,000 with 3,600 seconds to live, the token expires at 4,600.
    c.google_calendar_expires_at = now + token->expires_in;
  });
  if (!lasting) {
    return fail("calendar",
                "Google did not grant lasting calendar access. Remove Quillbrook in your Google account's "
                "third-party access, then connect again.");
  }
  if (!saved) return fail(saved.error());
  common::log_line("[calendar-oauth] connected");
  return {};
}

// Forgets the tokens on this side only; no request goes to Google, so the grant in the user's
// account is not withdrawn by this.
result<void> disconnect_calendar() {
  return save_calendar_fields([](config::Config& c) {
    c.google_calendar_access_token.clear();
    c.google_calendar_refresh_token.clear();
    c.google_calendar_expires_at = 0;
  });
}

// Tests the refresh token because an expired access token can be renewed. Nothing is asked of
// Google, so a withdrawn grant shows only at the next refresh.
bool calendar_connected() { return !config::read_config().google_calendar_refresh_token.empty(); }

// ---- events ------------------------------------------------------------------

result<std::vector<CalendarEvent>> fetch_calendar_events(const google_settings& s,
                                                         std::optional<std::uint32_t> max_results) {
  const config::Config cfg = config::read_config();
  if (cfg.google_calendar_refresh_token.empty()) return fail("calendar", "calendar not connected");
  // Read before the refresh request, so the time that request takes makes the stored expiry a
  // little early, never late.
  const std::int64_t now = now_of(s);
  std::string access = cfg.google_calendar_access_token;
  // Leaves a minute's margin for the request itself: at 1,000, an expiry of 1,060 still counts as
  // fresh and 1,059 does not. An expiry of 0, as disconnecting leaves it, forces a refresh.
  const bool fresh = !access.empty() && cfg.google_calendar_expires_at != 0 && cfg.google_calendar_expires_at - now >= 60;
  if (!fresh) {
    std::string error_text;
    std::optional<GoogleTokenResponse> token;
    auto reply = platform::http_send(form_post(s, {{"client_id", s.client_id},
                                                   {"client_secret", s.client_secret},
                                                   {"refresh_token", cfg.google_calendar_refresh_token},
                                                   {"grant_type", "refresh_token"}}));
    if (!reply) {
      error_text = "refresh request failed: " + reply.error().message;
    } else if (reply->status < 200 || reply->status > 299) {
      error_text = fmt::format("token refresh {}: {}", backend::status_text(reply->status), reply->body);
    } else if (auto parsed = parse_token_response(reply->body); !parsed) {
      error_text = "refresh parse failed: " + parsed.error().message;
    } else {
      token = std::move(*parsed);
    }
    if (!token) {
      // Google answers invalid_grant when the refresh token is expired or revoked, and the reply
      // body is part of error_text by now. Only then are the tokens cleared; after a network
      // failure they stay, so a later call can try again.
      if (error_text.find("invalid_grant") != std::string::npos) {
        (void)disconnect_calendar();
        return fail("calendar", "calendar reconnect required");
      }
      return fail("calendar", error_text);
    }
    // The new token is stored before it is used, and a failed save ends the fetch. The refresh
    // token is replaced only if the answer brought one.
    auto saved = save_calendar_fields([&](config::Config& c) {
      c.google_calendar_access_token = token->access_token;
      if (token->refresh_token) c.google_calendar_refresh_token = *token->refresh_token;
      c.google_calendar_expires_at = now + token->expires_in;
    });
    if (!saved) return fail(saved.error());
    access = token->access_token;
  }

  // No value asks for 10 events; 80 is cut to 50.
  const std::uint32_t count = max_results ? std::min<std::uint32_t>(*max_results, 50) : 10;
  // This clock sets the event window, while now_seconds sets token expiry; a caller that fixes the
  // time has to set both.
  const auto at = s.now ? s.now() : std::chrono::system_clock::now();
  platform::http_request req;
  req.method = "GET";
  // The window is 30 days long (30 x 86,400 = 2,592,000 seconds). singleEvents turns a recurring
  // event into its single occurrences, which Google requires for ordering by startTime.
  req.url = s.events_endpoint + "?" +
            form_encode({{"timeMin", rfc3339_utc(at)},
                         {"timeMax", rfc3339_utc(at + std::chrono::seconds(2'592'000))},
                         {"singleEvents", "true"},
                         {"orderBy", "startTime"},
                         {"maxResults", std::to_string(count)}});
  req.headers = {{"Authorization", "Bearer " + access}};
  req.total_timeout = s.request_timeout;
  req.connect_timeout = std::min(s.request_timeout, std::chrono::milliseconds(30000));
  auto reply = platform::http_send(req);
  if (!reply) return fail("calendar", "calendar fetch failed: " + reply.error().message);
  if (reply->status < 200 || reply->status > 299) {
    return fail("calendar", fmt::format("calendar API {}: {}", backend::status_text(reply->status), reply->body));
  }
  auto events = parse_google_events(reply->body);
  if (!events) return fail("calendar", "calendar parse failed: " + events.error().message);
  return events;
}

}  // namespace qbk::calendar
