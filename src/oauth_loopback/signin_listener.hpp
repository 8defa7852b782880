// The sign-in loopback listener: a short-lived HTTP listener on 127.0.0.1 that
// the browser comes back to after Google sign-in through the hosted
// authentication service. It hands the authorization code (or the failure)
// to the pages as events and ends after a delivered code or error, on
// cancel or a new start, or when its time limit passes. It never sees the
// PKCE verifier, never exchanges the code and stores nothing.
//
// Routes: GET /cb (the landing page with the script that posts the query's
// result back), POST /code?state=..., POST /error. Every request must name
// the listener itself as Host (127.0.0.1:{port}) and, when it carries an
// Origin, come from the listener's own origin; anything else answers 403, so
// a web page elsewhere cannot post a code of its choosing (or reach the
// listener through a rebound DNS name). POST /code must also carry the
// listener's state (below) as its query `state`, which the landing page has
// from its own address; without it, 403, so another process on the machine
// cannot either.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/counted_threads.hpp"
#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::oauth_loopback {

struct signin_options {
  std::chrono::milliseconds time_limit{std::chrono::seconds(300)};
};

struct signin_started {
  std::uint16_t port = 0;
  // A fresh random value the redirect address carries as its query parameter
  // `state` (http://127.0.0.1:{port}/cb?state=...); a /cb request without it
  // gets a failure page without the script, so a link crafted elsewhere
  // cannot deliver a code of its choosing.
  std::string state;
};

struct listener;

// The sign-in's one owner: the listener a cancel stops (the most recent
// start's, kept after it ended on its own until the next start or cancel),
// and the watcher thread of every listener started, counted. src/app makes
// the program's one and stops it in shut_down; tests make their own.
class signin_listeners {
 public:
  signin_listeners();
  // stop() without a bound.
  ~signin_listeners();
  signin_listeners(const signin_listeners&) = delete;
  signin_listeners& operator=(const signin_listeners&) = delete;

  // any thread. Stops the listener of an earlier start (no event), binds a
  // new one and answers its port; "bind failed: ..." when it cannot bind,
  // "Quillbrook is closing." once stop() has begun.
  result<signin_started> start(const signin_options& options = {});

  // any thread. Stops the most recent listener if one was stored since the
  // last cancel or start, sending "oauth-cancelled" to `main`; `from_window`
  // only chooses the log line. Answers whether a stored listener was found.
  bool cancel(std::string_view from_window);

  // any thread but a watcher. Stops every listener still running (no event)
  // and waits until each has shut down (a fraction of a second each).
  void stop_listeners();

  // Exit thread (and the destructor). No listener starts any more; stops
  // the running ones and waits up to `grace` (none: for ever) for their
  // watchers. Returns how many still run.
  std::size_t stop(std::optional<std::chrono::milliseconds> grace);

 private:
  std::mutex m_;
  std::shared_ptr<listener> stop_handle_;           // the cancel's; guarded by m_
  std::vector<std::weak_ptr<listener>> started_;    // every listener started; guarded by m_
  common::counted_threads watchers_;                // last: goes first, while the rest is there
};

// The browser-side script of the sign-in landing page.
std::string_view signin_callback_script();

// The message "oauth-error" carries for the OAuth error code the page posted.
std::string_view signin_error_message(std::string_view error_code);

// pure. `text` with Unicode white space removed at both ends (UTF-8).
std::string_view trim_unicode_space(std::string_view text);

// any thread. start_oauth_loopback, cancel_oauth_loopback (on `listeners`,
// which must outlive the dispatcher), open_oauth_authorize_url, and the
// signed-in session's save_session and has_saved_session (kept in
// config.json).
std::vector<bridge::command_declaration> oauth_loopback_commands(signin_listeners& listeners);

}  // namespace qbk::oauth_loopback
