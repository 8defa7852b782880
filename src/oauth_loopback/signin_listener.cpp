#include "oauth_loopback/signin_listener.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "platform/crypto.hpp"
#include "common/text.hpp"
#include "common/record.hpp"
#include "bridge/events.hpp"
#include "oauth_loopback/landing_page.hpp"
#include "platform/loopback_server.hpp"
#include "platform/ui_thread.hpp"
#include "platform/windows.hpp"

namespace qbk::oauth_loopback {

// One listener's shared state: the route handlers, its watcher thread and
// the OauthState's stop handle all point at it.
struct listener {
  std::mutex m;
  std::condition_variable cv;
  bool handler_stop_fired = false;  // a code, an error, the state stop or the time limit came first
  bool state_stop_fired = false;
  std::uint16_t port = 0;
  std::string state;
  std::unique_ptr<platform::loopback_server> server;

  // Takes the handler stop; true for the one caller that fired it.
  bool fire_handler_stop() {
    std::lock_guard lock(m);
    if (handler_stop_fired) return false;
    handler_stop_fired = true;
    cv.notify_all();
    return true;
  }
  void fire_state_stop() {
    std::lock_guard lock(m);
    state_stop_fired = true;
    cv.notify_all();
  }
};

namespace {

using platform::loopback_reply;
using platform::loopback_request;

constexpr std::string_view signin_script = R"JS((function () {
  var params = new URLSearchParams(window.location.search);
  var code = params.get("code");
  var state = params.get("state") || "";
  var err = params.get("error_description") || params.get("error") || "";
  var tag = document.getElementById("tag");
  var title = document.getElementById("title");
  var msg = document.getElementById("msg");
  function fail(reason) {
    tag.textContent = "Sign-in needs attention";
    tag.style.color = "var(--danger)";
    title.textContent = "Sign-in failed";
    msg.textContent = reason;
  }
  if (err || !code) {
    fail(err || "No authorization code received.");
    fetch("/error", { method: "POST", headers: { "Content-Type": "text/plain" }, body: params.get("error") || "missing_code" }).catch(function () {});
    return;
  }
  fetch("/code?state=" + encodeURIComponent(state), { method: "POST", headers: { "Content-Type": "text/plain" }, body: code })
    .then(function (res) {
      if (res.status < 200 || res.status > 299) { fail("server rejected code"); return; }
      tag.textContent = "Google sign-in";
      title.textContent = "Return to Quillbrook";
      msg.textContent = "You can close this tab and return to Quillbrook.";
    })
    .catch(function (e) { fail(e && e.message ? e.message : String(e)); });
})();)JS";

const std::string text_plain = "text/plain; charset=utf-8";

// Browsers must not keep these pages or tell the next site where they were.
const std::vector<std::pair<std::string, std::string>> private_headers = {
    {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};

loopback_reply reply(int status, std::string content_type, std::string body) {
  return loopback_reply{status, std::move(content_type), std::move(body), private_headers};
}

std::string random_state() {
  std::array<char, 24> bytes{};
  platform::random_bytes(bytes.data(), bytes.size());
  return common::base64url_encode(std::string_view(bytes.data(), bytes.size()));
}

// Whether `req` carries the listener's state as its query parameter `state`.
bool carries_state(const listener& l, const loopback_request& req) {
  for (const auto& [k, v] : req.query) {
    if (k == "state") return !v.empty() && v == l.state;
  }
  return false;
}

bool from_this_listener(const listener& l, const loopback_request& req) {
  const std::string own_host = fmt::format("127.0.0.1:{}", l.port);
  const std::string* host = req.header("Host");
  if (host == nullptr || *host != own_host) return false;
  const std::string* origin = req.header("Origin");
  return origin == nullptr || *origin == "http://" + own_host;
}

loopback_reply callback_page(const listener& l, const loopback_request& req) {
  if (!carries_state(l, req)) {
    return reply(200, "text/html; charset=utf-8",
                 render_landing_page("Sign-in failed", "Sign-in needs attention",
                                     "This sign-in link is not the one Quillbrook is waiting for. Return to "
                                     "Quillbrook and start the sign-in again."));
  }
  return reply(200, "text/html; charset=utf-8",
               render_landing_page("Connecting to Quillbrook…", "Google sign-in", "This tab will update in a moment.",
                                   signin_script));
}

loopback_reply receive_code(listener& l, const loopback_request& req) {
  // Only the landing page knows the state (from its own address), so any
  // other process on the machine cannot hand the app a code of its choosing.
  if (!carries_state(l, req)) return reply(403, text_plain, "forbidden");
  if (!common::valid_utf8(req.body)) return reply(400, text_plain, "invalid body");
  const std::string code(trim_unicode_space(req.body));
  if (code.empty()) return reply(400, text_plain, "missing code");
  platform::post_to_ui([] {
    if (!platform::window_exists("main")) return;
    platform::window_unminimize("main");
    platform::window_show("main", true);
    platform::window_focus("main");
  });
  // The code is for the main window's flight and the hint page's "Signed
  // in."; no other window has a use for it.
  const nlohmann::json payload{{"code", code}};
  auto sent = bridge::emit_event_to("main", "oauth-callback", payload);
  if (!sent) return reply(500, text_plain, "could not notify app");
  (void)bridge::emit_event_to("oauth_hint", "oauth-callback", payload);
  common::log_line("[oauth-loopback] authorization code delivered to app");
  if (l.fire_handler_stop()) l.server->request_stop();
  return reply(200, text_plain, "ok");
}

loopback_reply receive_error(listener& l, const loopback_request& req) {
  const std::string_view body = common::valid_utf8(req.body) ? trim_unicode_space(req.body) : std::string_view();
  (void)bridge::emit_event_to("main", "oauth-error", nlohmann::json{{"message", signin_error_message(body)}});
  common::log_line("[oauth-loopback] browser reported an unsuccessful sign-in");
  if (l.fire_handler_stop()) l.server->request_stop();
  return reply(200, text_plain, "ok");
}

// The listener's own thread: waits for the first stop cause, then shuts the
// server down (open requests finish) and logs it.
void watch(std::shared_ptr<listener> l, std::chrono::milliseconds time_limit) {
  bool timed_out = false;
  {
    std::unique_lock lock(l->m);
    timed_out = !l->cv.wait_for(lock, time_limit, [&] { return l->handler_stop_fired || l->state_stop_fired; });
  }
  if (timed_out) {
    common::log_line("[oauth-loopback] browser callback timed out");
    (void)bridge::emit_event_to("main", "oauth-timeout", nullptr);
  }
  (void)l->fire_handler_stop();
  l->server->stop();
  common::log_line(fmt::format("[oauth-loopback] server on port {} shut down", l->port));
}

}  // namespace

std::string_view signin_callback_script() { return signin_script; }

std::string_view signin_error_message(std::string_view error_code) {
  if (error_code == "access_denied") return "Google sign-in was declined. You can try again.";
  return "Google could not complete sign-in. Please try again.";
}

std::string_view trim_unicode_space(std::string_view text) {
  // Length of a white-space character starting at `at` (0 when none), and
  // the same for one ending at `end`.
  auto space_at = [&](std::size_t at) -> std::size_t {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto starts = [&](std::string_view seq) { return text.substr(at, seq.size()) == seq; };
    static constexpr std::array<std::string_view, 2> two{"\xc2\x85", "\xc2\xa0"};
    for (auto s : two) if (starts(s)) return 2;
    static constexpr std::array<std::string_view, 17> three{
        "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84",
        "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
        "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    for (auto s : three) if (starts(s)) return 3;
    return 0;
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 3 && len <= end - begin && n == 0; ++len) {
      if (space_at(end - len) == len) n = len;
    }
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

signin_listeners::signin_listeners() = default;

signin_listeners::~signin_listeners() { (void)stop(std::nullopt); }

result<signin_started> signin_listeners::start(const signin_options& options) {
  if (watchers_.stopping()) return fail("oauth", "Quillbrook is closing.");
  {
    std::lock_guard lock(m_);
    if (auto previous = std::exchange(stop_handle_, nullptr)) previous->fire_state_stop();
  }
  auto l = std::make_shared<listener>();
  l->state = random_state();
  platform::loopback_options routes;
  // The routes hold the listener weakly: it owns the server that owns them.
  std::weak_ptr<listener> weak = l;
  auto route = [weak](loopback_reply (*handler)(listener&, const loopback_request&)) {
    return [weak, handler](const loopback_request& req) -> loopback_reply {
      auto self = weak.lock();
      if (!self) return reply(503, text_plain, "");
      if (!from_this_listener(*self, req)) return reply(403, text_plain, "forbidden");
      return handler(*self, req);
    };
  };
  routes.routes = {
      {"GET", "/cb", route([](listener& s, const loopback_request& r) { return callback_page(s, r); })},
      {"POST", "/code", route(receive_code)},
      {"POST", "/error", route(receive_error)},
  };
  auto server = platform::loopback_server::start(std::move(routes));
  if (!server) return fail("oauth", "bind failed: " + server.error().message);
  l->server = std::move(*server);
  l->port = l->server->port();
  {
    std::lock_guard lock(m_);
    // Another start that ran meanwhile loses its listener, as its handle is
    // replaced here.
    if (auto other = std::exchange(stop_handle_, l)) other->fire_state_stop();
    std::erase_if(started_, [](const std::weak_ptr<listener>& w) { return w.expired(); });
    started_.push_back(l);
  }
  // The watcher holds the listener until it has shut the server down; the
  // exit stops it through started_ and waits for it.
  if (!watchers_.spawn([l, limit = options.time_limit] { watch(l, limit); })) {
    (void)l->fire_handler_stop();
    l->server->stop();
    return fail("oauth", "Quillbrook is closing.");
  }
  common::log_line(fmt::format("[oauth-loopback] listening on 127.0.0.1:{}", l->port));
  return signin_started{l->port, l->state};
}

void signin_listeners::stop_listeners() {
  std::vector<std::shared_ptr<listener>> running;
  {
    std::lock_guard lock(m_);
    for (auto& w : started_)
      if (auto l = w.lock()) running.push_back(std::move(l));
    started_.clear();
  }
  for (auto& l : running) l->fire_state_stop();
  running.clear();
  (void)watchers_.wait_idle(std::nullopt);
}

std::size_t signin_listeners::stop(std::optional<std::chrono::milliseconds> grace) {
  std::vector<std::shared_ptr<listener>> running;
  {
    std::lock_guard lock(m_);
    for (auto& w : started_)
      if (auto l = w.lock()) running.push_back(std::move(l));
    started_.clear();
    stop_handle_.reset();
  }
  // Refused from here on: a start racing this one gets no watcher and stops
  // its own server.
  for (auto& l : running) l->fire_state_stop();
  running.clear();
  return watchers_.stop(grace);
}

bool signin_listeners::cancel(std::string_view from_window) {
  std::lock_guard lock(m_);
  auto l = std::exchange(stop_handle_, nullptr);
  if (!l) return false;
  l->fire_state_stop();
  (void)bridge::emit_event_to("main", "oauth-cancelled", nullptr);
  if (from_window == "oauth_hint") common::log_line("[oauth-loopback] cancelled from sign-in helper");
  return true;
}

}  // namespace qbk::oauth_loopback
