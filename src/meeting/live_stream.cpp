#include "meeting/live_stream.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/http_status.hpp"
#include "common/log.hpp"
#include "speech_stream/listen_messages.hpp"
#include "meeting/live_transcript.hpp"
#include "platform/http.hpp"
#include "platform/websocket.hpp"
#include "backend/client.hpp"
#include "backend/endpoints.hpp"

namespace qbk::meeting {
namespace {

using clock = std::chrono::steady_clock;
using common::log_line;

// error::code of the stream's failures: whether a new attempt may mend it.
constexpr long may_pass = 0;
constexpr long for_good = 1;

unexpected_error stream_fail(std::string text, long kind = may_pass) {
  return unexpected_error(error{"deepgram_ws", kind, std::move(text), {}});
}

struct stream_credential {
  std::string mode;
  std::string key;
  std::string auth_type;
  std::optional<std::string> proxy_url;
  bool capture_metered = false;
};

result<stream_credential> fetch_credential(const meeting::live_stream_request& req,
                                           const stream_settings& s) {
  backend::request http;
  http.method = "GET";
  http.path = "/api/meeting/deepgram-key";
  http.sign_in = backend::credentials{req.email, req.token};
  http.session_expiry = false;  // a 401 ends the session with its status text
  http.total_timeout = s.key_timeout;
  http.connect_timeout = s.key_timeout;
  auto reply = backend::send(s.backend_url, std::move(http));
  if (!reply) return stream_fail("Failed to fetch Deepgram key: " + reply.error().message);
  if (!reply->ok()) {
    // A refusal stays a refusal; a time-out, a busy or broken service may pass.
    const bool refused = reply->status >= 400 && reply->status < 500 && reply->status != 408 && reply->status != 429;
    return stream_fail("Deepgram key request failed: HTTP " + backend::status_text(reply->status),
                       refused ? for_good : may_pass);
  }
  if (!reply->body_complete) return stream_fail("Failed to parse key response: the reply was cut short");
  auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) return stream_fail("Failed to parse key response: the reply is not JSON");

  auto string_field = [&](const char* name) -> std::optional<std::string> {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  stream_credential c;
  c.mode = string_field("mode").value_or("direct");
  if (c.mode == "proxy") {
    c.proxy_url = string_field("proxy_url");
    if (!c.proxy_url) return stream_fail("Proxy mode missing proxy_url", for_good);
    auto metered = body.find("capture_metered");
    c.capture_metered = metered != body.end() && metered->is_boolean() && metered->get<bool>();
  } else {
    auto key = string_field("key");
    if (!key) return stream_fail("No key in response", for_good);
    c.key = std::move(*key);
    c.auth_type = string_field("auth_type").value_or("token");
  }
  return c;
}

// "scheme://host[:port]/..." split; empty host when it is not that form.
struct url_parts {
  std::string scheme, host;
};
url_parts split_url(std::string_view url) {
  url_parts p;
  auto pos = url.find("://");
  if (pos == std::string_view::npos) return p;
  p.scheme = std::string(url.substr(0, pos));
  auto rest = url.substr(pos + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return {};
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close != std::string_view::npos) p.host = std::string(authority.substr(1, close - 1));
    return p;
  }
  p.host = std::string(authority.substr(0, authority.find(':')));
  return p;
}

// The relay gets the user's e-mail and token: only the backend's own host
// over TLS, or this computer, may receive them.
std::string relay_url_problem(std::string_view proxy_url, std::string_view backend_url) {
  const auto relay = split_url(proxy_url);
  const auto backend = split_url(backend_url);
  if (relay.scheme == "ws" && platform::is_loopback_host(relay.host)) return {};
  if (relay.scheme == "wss" && !relay.host.empty() && relay.host == backend.host) return {};
  return "the relay URL is not a wss:// URL on the backend's host";
}

// Per-message figures of a session, written as one line per interval: a
// flood of messages must not push every earlier line out of the kept log.
struct stream_figures {
  clock::time_point since = clock::now();
  std::uint64_t messages = 0, results = 0, unreadable = 0, frames = 0, bytes = 0;

  // The first unreadable message of an interval is logged with its reason.
  bool first_unreadable() const { return unreadable == 1; }
  void log_if_due(const stream_settings& s, bool force) {
    const auto now = clock::now();
    if (!force && now - since < s.log_every) return;
    if (messages || frames) {
      log_line(fmt::format("[deepgram_ws] Over {:.0f} s: {} messages received ({} results, {} unreadable), "
                           "{} bytes of audio sent in {} frames",
                           std::chrono::duration<double>(now - since).count(), messages, results, unreadable,
                           bytes, frames));
    }
    *this = stream_figures{};
  }
};

// What a session carries from one connection to the next.
struct session_state {
  // Samples read from the capture but not yet sent: a send that fails keeps
  // them for the next connection.
  std::vector<std::int16_t> unsent;
  stream_figures figures;
  bool interrupted = false;  // the pages were told the live lines stopped
};

void tell_pages(std::string_view notice) { emit_transcript_notice(notice); }

// Sends session.unsent as frames of at most max_audio_frame_bytes; what went
// out is removed even when a later frame fails.
result<void> send_audio_frames(platform::websocket& ws, session_state& session) {
  auto& samples = session.unsent;
  const std::size_t per_frame = max_audio_frame_bytes / 2;
  std::size_t sent = 0;
  result<void> outcome;
  std::vector<std::uint8_t> bytes;
  while (sent < samples.size()) {
    const std::size_t n = std::min(per_frame, samples.size() - sent);
    bytes.clear();
    for (std::size_t i = sent; i < sent + n; ++i) {
      const auto u = static_cast<std::uint16_t>(samples[i]);
      bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    outcome = ws.send_binary(bytes);
    if (!outcome) break;
    sent += n;
    ++session.figures.frames;
    session.figures.bytes += bytes.size();
  }
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(sent));
  return outcome;
}

// The writer's state between ticks of one connection.
struct writer_state {
  clock::time_point last_send = clock::now();
};

// One writer tick; false when the writer has ended.
bool writer_tick(writer_state& w, platform::websocket& ws, const meeting::live_stream_request& req,
                 const stream_settings& s, session_state& session) {
  if (req.stop_flag->load()) {
    (void)ws.send_text(R"({"type":"Finalize"})");
    return false;
  }
  if (req.audio) {
    if (const auto lost = req.audio->read(session.unsent); lost > 0) {
      log_line(fmt::format("[deepgram_ws] {} samples ({:.1f} s) of audio were dropped before they could be sent",
                           lost, static_cast<double>(lost) / 16000.0));
    }
  }
  if (!session.unsent.empty()) {
    if (auto sent = send_audio_frames(ws, session); !sent) {
      // A send past its time-out ends the connection without a read error
      // of its own: this line says why the connection ended.
      log_line("[deepgram_ws] Send failed: " + common::escape_log_text(sent.error().message));
      return false;
    }
    w.last_send = clock::now();
  }
  if (clock::now() - w.last_send >= s.keepalive_after) {
    (void)ws.send_text(R"({"type":"KeepAlive"})");
    w.last_send = clock::now();
  }
  return true;
}

// One item from the service; false when the reader has ended.
bool reader_item(const result<platform::websocket_message>& item, platform::websocket& ws,
                 const meeting::live_stream_request& req, SpeakerTracker& tracker, session_state& session) {
  if (!item) {
    const auto kind = static_cast<platform::websocket_failure>(item.error().code);
    if (kind == platform::websocket_failure::closed) {
      if (auto why = ws.peer_close()) {
        log_line(fmt::format("[deepgram_ws] Received close frame (code {}, reason \"{}\")", why->code,
                             common::escape_log_text(why->reason)));
      }
    } else {
      log_line("[deepgram_ws] Read error: " + common::escape_log_text(item.error().message));
    }
    return false;
  }
  if (req.stop_flag->load()) return false;
  if (item->binary) return true;
  // The service speaks again: lines can come. (A connection that is taken
  // and dropped at once is no resumption.)
  if (session.interrupted) {
    session.interrupted = false;
    tell_pages(live_resumed_notice);
  }
  auto& figures = session.figures;
  ++figures.messages;
  auto msg = speech_stream::parse_stream_message(item->data);
  if (!msg) {
    ++figures.unreadable;
    if (figures.first_unreadable()) {
      log_line(fmt::format("[deepgram_ws] Failed to parse response: {} | raw_len={} (further ones are counted)",
                           common::escape_log_text(msg.error().message), item->data.size()));
    }
    return true;
  }
  if (msg->type && *msg->type == "Results") {
    ++figures.results;
    handle_stream_results(*msg, tracker, *req.transcript);
  }
  return true;
}

// How one connection attempt went.
struct attempt_outcome {
  result<void> outcome;
  clock::duration streamed{};  // from the upgrade to the end (zero when it never connected)
};

// One attempt: credential, connection, streaming, close.
attempt_outcome connect_meeting_stream(const meeting::live_stream_request& req, const stream_settings& s,
                                       session_state& session) {
  auto cred = fetch_credential(req, s);
  if (!cred) return {unexpected_error(cred.error()), {}};
  log_line(fmt::format("[deepgram_ws] Got credential mode={} auth_type={}, connecting WebSocket...",
                       common::escape_log_text(cred->mode), common::escape_log_text(cred->auth_type)));

  platform::websocket_options options;
  options.connect_timeout = s.connect_timeout;
  options.send_timeout = s.send_timeout;
  options.close_timeout = s.close_timeout;
  options.send_buffer_bytes = s.send_buffer_bytes;
  options.extra_ca_file = s.extra_ca_file;
  options.max_message_bytes = s.max_message_bytes;
  if (cred->proxy_url) {
    if (auto problem = relay_url_problem(*cred->proxy_url, s.backend_url); !problem.empty())
      return {stream_fail("Failed to build WS request: " + problem, for_good), {}};
    options.url = *cred->proxy_url;
    options.headers = {{"X-Email", req.email}, {"X-Token", req.token}, {"X-Meeting-Id", req.meeting_id}};
  } else {
    options.url = s.listen_url + std::string(listen_query);
    options.headers = {{"Authorization", (cred->auth_type == "bearer" ? "Bearer " : "Token ") + cred->key}};
  }
  for (const auto& [name, value] : options.headers)
    if (!platform::is_safe_header_text(value))
      return {stream_fail("Failed to build WS request: the " + name + " header holds a control character", for_good),
              {}};

  auto ws = platform::websocket::connect(options);
  if (!ws) {
    if (static_cast<platform::websocket_failure>(ws.error().code) == platform::websocket_failure::refused_input)
      return {stream_fail("Failed to build WS request: " + ws.error().message, for_good), {}};
    return {stream_fail("WebSocket connect failed: " + ws.error().message), {}};
  }
  log_line("[deepgram_ws] Connected to Deepgram streaming API");
  const auto connected = clock::now();

  SpeakerTracker tracker;
  writer_state writer;
  auto next_tick = clock::now();
  for (;;) {
    if (clock::now() >= next_tick) {
      if (!writer_tick(writer, **ws, req, s, session)) break;
      next_tick = clock::now() + s.tick;
      session.figures.log_if_due(s, false);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - clock::now());
    auto item = (*ws)->receive(std::max(wait, std::chrono::milliseconds(0)));
    if (!item && static_cast<platform::websocket_failure>(item.error().code) == platform::websocket_failure::timeout)
      continue;
    if (!reader_item(item, **ws, req, tracker, session)) break;
  }
  (void)(*ws)->close(1000, "");
  session.figures.log_if_due(s, true);
  log_line("[deepgram_ws] Stream ended");

  attempt_outcome out{result<void>{}, clock::now() - connected};
  if (req.stop_flag->load()) return out;
  out.outcome = stream_fail(cred->capture_metered ? std::string(replay_error_text) : "Meeting stream disconnected");
  return out;
}

// Sleeps up to `pause`, waking early when the capture stops. True when it stopped.
bool pause_unless_stopped(const meeting::live_stream_request& req, clock::duration pause) {
  const auto until = clock::now() + pause;
  while (clock::now() < until) {
    if (req.stop_flag->load()) return true;
    std::this_thread::sleep_for(std::min<clock::duration>(std::chrono::milliseconds(50), until - clock::now()));
  }
  return req.stop_flag->load();
}

}  // namespace

stream_settings default_stream_settings() {
  stream_settings s;
  s.backend_url = backend::endpoint_settings().backend_url;
  s.listen_url = backend::endpoint_settings().deepgram_url;
  return s;
}

result<void> run_meeting_stream(const meeting::live_stream_request& req, const stream_settings& s) {
  session_state session;
  clock::duration pause = s.reconnect_first;
  for (;;) {
    auto attempt = connect_meeting_stream(req, s, session);
    if (attempt.outcome) return {};
    const error& e = attempt.outcome.error();
    const bool stopped = req.stop_flag->load();
    if (e.code == for_good) {
      // The live lines end here; the recording goes on without them.
      if (!stopped) tell_pages(live_unavailable_notice);
      return unexpected_error(e);
    }
    if (stopped) return {};
    if (attempt.streamed >= s.healthy_after) pause = s.reconnect_first;
    if (!session.interrupted) {
      session.interrupted = true;
      tell_pages(live_interrupted_notice);
    }
    log_line(fmt::format("[deepgram_ws] {}; reconnecting in {:.1f} s", common::escape_log_text(e.message),
                         std::chrono::duration<double>(pause).count()));
    if (pause_unless_stopped(req, pause)) return {};
    pause = std::min<clock::duration>(pause * 2, s.reconnect_longest);
  }
}

void register_live_stream(recorder& r) {
  r.update_capture_services([&r](meeting::capture_services& services) {
    services.clear_live_transcript = [&r] { r.transcript().clear(); };
    services.run_live_stream = [](const meeting::live_stream_request& req) {
      return run_meeting_stream(req, default_stream_settings());
    };
  });
}

}  // namespace qbk::meeting
