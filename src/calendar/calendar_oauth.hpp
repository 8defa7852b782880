// The Google Calendar connection: OAuth 2.0 for an installed application with
// PKCE (S256) through a loopback listener of its own, the tokens kept in the
// settings, and the events of the next 30 days of the primary calendar.
//
// Commands (window main only): connect_calendar, disconnect_calendar,
// calendar_connection_status, fetch_calendar_events. Failures are short
// technical texts the home screen shows or matches ("calendar reconnect
// required"); nothing of a code, token or the client secret is logged.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::calendar {

// Where Google is and who we are to it. The client identity is supplied by
// the deployment (QUILLBROOK_GOOGLE_CLIENT_ID, QUILLBROOK_GOOGLE_CLIENT_SECRET);
// none is built in.
struct google_settings {
  std::string client_id;
  std::string client_secret;
  std::string authorization_endpoint;  // .../o/oauth2/v2/auth
  std::string token_endpoint;          // .../token
  std::string scope = "https://www.googleapis.com/auth/calendar.events.readonly";
  std::string events_endpoint;  // .../calendar/v3/calendars/primary/events
  // Each request to Google; a stalled Google must not hold a command forever.
  std::chrono::milliseconds request_timeout{30000};
  // How long connect_calendar waits for the browser.
  std::chrono::milliseconds callback_wait{std::chrono::seconds(300)};
  // Unix seconds now (tests fix it).
  std::function<std::int64_t()> now_seconds;
  std::function<std::chrono::system_clock::time_point()> now;
};

// any thread. The process's settings (endpoints and the client identity from
// the environment, read once).
const google_settings& default_google_settings();

// ---- PKCE and the authorization URL (pure but for the random source) ----

std::string generate_pkce_verifier();                        // 43 URL-safe characters
std::string pkce_challenge_s256(const std::string& verifier);  // 43 URL-safe characters
std::string generate_oauth_state();                          // 32 URL-safe characters
std::string build_calendar_auth_url(const google_settings& s, const std::string& redirect_uri,
                                    const std::string& code_challenge, const std::string& state);
bool check_oauth_state(const std::map<std::string, std::string>& query, const std::string& expected_state);

// application/x-www-form-urlencoded, "key=value&..." in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// ---- Google's replies ---------------------------------------------------

struct GoogleTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;
};
// pure. "missing field `access_token` at line 1 column 2", "duplicate field ..." and the like.
result<GoogleTokenResponse> parse_token_response(std::string_view body);

struct CalendarEvent {
  std::string id;
  std::string title;
  std::string start;
  std::string end;
  bool all_day = false;
  std::optional<std::string> hangout_link;
  std::optional<std::string> location;
};
// pure. Google's events list mapped to our records in Google's order (events
// without a start are dropped), or the reader's text.
result<std::vector<CalendarEvent>> parse_google_events(std::string_view body);
// pure. A compact JSON array with the keys in declared order.
std::string serialize_calendar_events(const std::vector<CalendarEvent>& events);

// pure. RFC 3339 in UTC with "+00:00", the fraction only when non-zero (3, 6
// or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// ---- The operations ------------------------------------------------------

// How connect_calendar reaches the desktop: opening the browser and showing
// and parking the sign-in hint. The command passes the shell's; tests pass a
// fake browser.
struct connect_hooks {
  std::function<result<void>(const std::string& url)> open_url;
  std::function<void()> show_hint;
  std::function<void()> park_hint;
};

// any thread; waits for the browser up to s.callback_wait.
result<void> connect_calendar(const google_settings& s, const connect_hooks& hooks);
// any thread.
result<void> disconnect_calendar();
bool calendar_connected();
// any thread. maxResults absent: 10; at most 50.
result<std::vector<CalendarEvent>> fetch_calendar_events(const google_settings& s,
                                                         std::optional<std::uint32_t> max_results);

// any thread. The four calendar commands.
std::vector<bridge::command_declaration> calendar_commands();

}  // namespace qbk::calendar

// The events as fetch_calendar_events answers them.
template <>
struct qbk::common::record_spec<qbk::calendar::CalendarEvent> {
  using R = qbk::calendar::CalendarEvent;
  static constexpr std::string_view name = "CalendarEvent";
  static constexpr std::array fields{
      field<&R::id>("id"),           field<&R::title>("title"),
      field<&R::start>("start"),     field<&R::end>("end"),
      field<&R::all_day>("all_day"), field<&R::hangout_link>("hangout_link"),
      field<&R::location>("location"),
  };
};
