/*
 * Streams a meeting's captured audio over a websocket to speech recognition and passes the results
 * to the speaker tracker. One attempt, connect_meeting_stream, fetches a credential over HTTP,
 * chooses the direct or relay address, connects, and then alternates writer_tick and receive on
 * the calling thread. The loop ends on the stop flag, a failed audio send or a failed read, and
 * the stop flag then decides between success and error. run_meeting_stream repeats attempts whose
 * error text is replay_error_text, so that text works as a signal and not just as a message.
 */
#include "deepgram_ws/stream.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calendar/calendar_oauth.hpp"
#include "common/log.hpp"
#include "deepgram_ws/messages.hpp"
#include "deepgram_ws/transcript.hpp"
#include "platform/http.hpp"
#include "platform/websocket.hpp"
#include "backend/client.hpp"
#include "backend/endpoints.hpp"

namespace qbk::deepgram_ws {
namespace {

using clock = std::chrono::steady_clock;
using common::log_line;

unexpected_error stream_fail(std::string text) {
  return unexpected_error(error{"deepgram_ws", 0, std::move(text), {}});
}

// proxy_url is set exactly when mode is "proxy"; key and auth_type then stay empty.
// connect_meeting_stream therefore picks the route by testing proxy_url.
struct stream_credential {
  std::string mode;
  std::string key;
  std::string auth_type;
  std::optional<std::string> proxy_url;
  bool capture_metered = false;
};

result<stream_credential> fetch_credential(const meeting_capture::live_stream_request& req,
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
  if (!reply->ok())
    return stream_fail("Deepgram key request failed: HTTP " + calendar::status_text(reply->status));
  if (!reply->body_complete) return stream_fail("Failed to parse key response: the reply was cut short");
  auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) return stream_fail("Failed to parse key response: the reply is not JSON");

  // A body that is not an object, a missing field and a field of another type all read as nullopt.
  // A reply of [] thus becomes mode "direct" and fails with "No key in response".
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
    if (!c.proxy_url) return stream_fail("Proxy mode missing proxy_url");
    // The body is an object here, since "proxy" can only have come from one. Anything but a JSON
    // true, including the string "true", leaves capture_metered false.
    auto metered = body.find("capture_metered");
    c.capture_metered = metered != body.end() && metered->is_boolean() && metered->get<bool>();
  } else {
    auto key = string_field("key");
    if (!key) return stream_fail("No key in response");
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
  // Text before an @ could pass for the host, so such a URL yields empty parts, which match
  // neither rule of relay_url_problem.
  if (authority.find('@') != std::string_view::npos) return {};
  // A bracketed IPv6 host contains colons itself, so it ends at the bracket and not at the first
  // colon: "[::1]:9000" gives "::1".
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
  // The empty test matters because a backend URL that does not split also has an empty host, and
  // two empty hosts would compare equal.
  if (relay.scheme == "wss" && !relay.host.empty() && relay.host == backend.host) return {};
  return "the relay URL is not a wss:// URL on the backend's host";
}

// Samples go out low byte first, so 0x1234 is sent as 34 12. 40000 samples make 80000 bytes and
// leave as frames of 32000, 32000 and 16000; the limit is even, so no sample is split across
// frames.
result<void> send_audio_frames(platform::websocket& ws, const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (auto v : samples) {
    const auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  for (std::size_t off = 0; off < bytes.size(); off += max_audio_frame_bytes) {
    const auto n = std::min(max_audio_frame_bytes, bytes.size() - off);
    auto sent = ws.send_binary(std::span<const std::uint8_t>(bytes.data() + off, n));
    if (!sent) return sent;
  }
  log_line(fmt::format("[deepgram_ws] Sent {} bytes ({} samples)", bytes.size(), samples.size()));
  return {};
}

// The writer's state between ticks (its own read position: every attempt
// starts from the capture's first sample).
struct writer_state {
  std::size_t position = 0;
  clock::time_point last_send = clock::now();
};

// One writer tick; false when the writer has ended.
bool writer_tick(writer_state& w, platform::websocket& ws, const meeting_capture::live_stream_request& req,
                 const stream_settings& s) {
  if (req.stop_flag->load()) {
    (void)ws.send_text(R"({"type":"Finalize"})");
    return false;
  }
  std::vector<std::int16_t> fresh;
  // The position moves on before the send. A failed send needs no rewind, because it ends this
  // connection and the next attempt has a new writer_state.
  w.position = req.samples->copy_from(w.position, fresh);
  if (!fresh.empty()) {
    if (!send_audio_frames(ws, fresh)) return false;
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
                 const meeting_capture::live_stream_request& req, SpeakerTracker& tracker) {
  // Every error item ends the reader, so the caller must filter out timeouts first.
  if (!item) {
    const auto kind = static_cast<platform::websocket_failure>(item.error().code);
    if (kind == platform::websocket_failure::closed) {
      if (ws.peer_close()) log_line("[deepgram_ws] Received close frame");
    } else {
      log_line("[deepgram_ws] Read error: " + common::escape_log_text(item.error().message));
    }
    return false;
  }
  if (req.stop_flag->load()) return false;
  if (item->binary) return true;
  auto msg = parse_stream_message(item->data);
  if (!msg) {
    log_line(fmt::format("[deepgram_ws] Failed to parse response: {} | raw_len={}",
                         common::escape_log_text(msg.error().message), item->data.size()));
    return true;
  }
  log_line(common::escape_log_text(fmt::format("[deepgram_ws] msg type={} is_final={}", debug_optional(msg->type),
                                               debug_optional(msg->is_final))));
  if (msg->type && *msg->type == "Results") handle_stream_results(*msg, tracker);
  return true;
}

}  // namespace

stream_settings default_stream_settings() {
  stream_settings s;
  s.backend_url = backend::endpoint_settings().backend_url;
  s.listen_url = backend::endpoint_settings().deepgram_url;
  return s;
}

result<void> connect_meeting_stream(const meeting_capture::live_stream_request& req, const stream_settings& s) {
  auto cred = fetch_credential(req, s);
  if (!cred) return unexpected_error(cred.error());
  log_line(fmt::format("[deepgram_ws] Got credential mode={} auth_type={}, connecting WebSocket...",
                       common::escape_log_text(cred->mode), common::escape_log_text(cred->auth_type)));

  platform::websocket_options options;
  options.connect_timeout = s.connect_timeout;
  options.extra_ca_file = s.extra_ca_file;
  if (cred->proxy_url) {
    if (auto problem = relay_url_problem(*cred->proxy_url, s.backend_url); !problem.empty())
      return stream_fail("Failed to build WS request: " + problem);
    options.url = *cred->proxy_url;
    options.headers = {{"X-Email", req.email}, {"X-Token", req.token}, {"X-Meeting-Id", req.meeting_id}};
  } else {
    options.url = s.listen_url + std::string(listen_query);
    options.headers = {{"Authorization", (cred->auth_type == "bearer" ? "Bearer " : "Token ") + cred->key}};
  }
  // A line break in a value could add headers of its own to the handshake. The error names the
  // header and leaves its value out.
  for (const auto& [name, value] : options.headers)
    if (!platform::is_safe_header_text(value))
      return stream_fail("Failed to build WS request: the " + name + " header holds a control character");

  auto ws = platform::websocket::connect(options);
  if (!ws) {
    if (static_cast<platform::websocket_failure>(ws.error().code) == platform::websocket_failure::refused_input)
      return stream_fail("Failed to build WS request: " + ws.error().message);
    return stream_fail("WebSocket connect failed: " + ws.error().message);
  }
  log_line("[deepgram_ws] Connected to Deepgram streaming API");

  // The tracker lives as long as one connection, in step with the writer, which replays the audio
  // from the first sample.
  SpeakerTracker tracker;
  writer_state writer;
  auto next_tick = clock::now();
  for (;;) {
    if (clock::now() >= next_tick) {
      if (!writer_tick(writer, **ws, req, s)) break;
      next_tick = clock::now() + s.tick;
    }
    // A message that arrives 100 ms into a 250 ms tick leaves a wait of 150 ms. The clock may pass
    // next_tick before this line, hence the clamp to zero below.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - clock::now());
    auto item = (*ws)->receive(std::max(wait, std::chrono::milliseconds(0)));
    if (!item && static_cast<platform::websocket_failure>(item.error().code) == platform::websocket_failure::timeout)
      continue;
    if (!reader_item(item, **ws, req, tracker)) break;
  }
  (void)(*ws)->close(1000, "");
  log_line("[deepgram_ws] Stream ended");

  // The flag outranks the way the loop ended: a read error during a requested stop still counts as
  // success. Otherwise capture_metered selects the text that run_meeting_stream retries on.
  if (req.stop_flag->load()) return {};
  if (cred->capture_metered) return stream_fail(std::string(replay_error_text));
  return stream_fail("Meeting stream disconnected");
}

result<void> run_meeting_stream(const meeting_capture::live_stream_request& req, const stream_settings& s) {
  for (int attempt = 1;; ++attempt) {
    auto r = connect_meeting_stream(req, s);
    if (r) return r;
    if (r.error().message != replay_error_text) return r;
    if (req.stop_flag->load()) return {};
    // The third failure is returned without a pause, so there are at most two pauses, 4000 ms in
    // all with the default retry_pause.
    if (attempt == 3) return r;
    std::this_thread::sleep_for(s.retry_pause);
  }
}

void register_deepgram_ws() {
  meeting_capture::update_capture_services([](meeting_capture::capture_services& services) {
    services.clear_live_transcript = clear_live_meeting_transcript;
    // default_stream_settings runs at the start of each stream, not once at registration, so a
    // stream picks up the endpoint settings current at that time.
    services.run_live_stream = [](const meeting_capture::live_stream_request& req) {
      return run_meeting_stream(req, default_stream_settings());
    };
  });
}

}  // namespace qbk::deepgram_ws
