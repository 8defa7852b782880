/*
 * Photographs one monitor, shrinks and compresses the picture, posts it to the backend with the
 * user's clipped profile texts, and returns the answer text. screen_analysis_commands exposes this
 * and the monitor list as bridge commands; its handler gathers the call's arguments, the stored
 * config and the session id into a screen_request, and capture_and_analyze works from that request
 * alone. The session id comes from a process-wide callback guarded by a mutex, and is empty until
 * set_interview_session_source has installed one.
 */
#include "screen_analysis/screen_analysis.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/client.hpp"
#include "backend/endpoints.hpp"
#include "bridge/command_declaration.hpp"
#include "backend/http_status.hpp"
#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "screen_analysis/image_resize.hpp"

namespace qbk::common {

// Specialised ahead of the write_* functions below, because a template specialisation must be
// declared before the first use that would instantiate it. The same holds for the two after it.
template <>
struct record_spec<screen_analysis::MonitorInfo> {
  using R = screen_analysis::MonitorInfo;
  static constexpr std::string_view name = "MonitorInfo";
  static constexpr std::array fields{
      field<&R::id>("id", required),         field<&R::name>("name", required),
      field<&R::width>("width", required),   field<&R::height>("height", required),
      field<&R::is_primary>("is_primary", required),
  };
};

template <>
struct record_spec<screen_analysis::AudioDeviceInfo> {
  using R = screen_analysis::AudioDeviceInfo;
  static constexpr std::string_view name = "AudioDeviceInfo";
  static constexpr std::array fields{
      field<&R::name>("name", required),
      field<&R::index>("index", required),
  };
};

template <>
struct record_spec<screen_analysis::SpeakerClip> {
  using R = screen_analysis::SpeakerClip;
  static constexpr std::string_view name = "SpeakerClip";
  static constexpr std::array fields{
      field<&R::speaker_id>("speaker_id", required),
      field<&R::audio_b64>("audio_b64", required),
  };
};

}  // namespace qbk::common

namespace qbk::screen_analysis {
namespace {

struct analyze_screen_call {
  std::uint32_t monitor_id = 0;
  std::string email;
  std::string token;
  std::optional<std::string> prompt;
};

}  // namespace
}  // namespace qbk::screen_analysis

// The argument type has internal linkage, so its specialisation has to live in this source file,
// after the struct. The namespaces are closed first because a specialisation must be declared in a
// namespace that encloses the template. Note the key monitorId, which differs from the member's
// name, and that prompt alone is not marked required.
template <>
struct qbk::common::record_spec<qbk::screen_analysis::analyze_screen_call> {
  using R = qbk::screen_analysis::analyze_screen_call;
  static constexpr std::string_view name = "CaptureAndAnalyzeScreenArgs";
  static constexpr std::array fields{
      field<&R::monitor_id>("monitorId", required),
      field<&R::email>("email", required),
      field<&R::token>("token", required),
      field<&R::prompt>("prompt"),
  };
};

namespace qbk::screen_analysis {
using nlohmann::json;

namespace {

// These four limits count characters, not bytes, since truncate_chars applies them: 500 characters
// of four bytes each still pass as 2000 bytes.
constexpr std::size_t prompt_limit = 500;
constexpr std::size_t about_me_limit = 1200;
constexpr std::size_t resume_limit = 2400;
constexpr std::size_t job_description_limit = 1400;
constexpr std::size_t estimate_allowance = 2048;
constexpr auto request_timeout = std::chrono::seconds(45);
constexpr std::string_view analyze_path = "/api/copilot/screen-analyze";

void log(std::string_view message) { common::log_line(fmt::format("[screen] {}", message)); }

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Steps at least one byte even when the sequence length comes back as 0, so malformed text
  // cannot stall the loop.
  for (std::size_t i = 0; i < text.size(); ++n) i += std::max<std::size_t>(1, common::utf8_sequence_length(text, i));
  return n;
}

// At most `limit` bytes of `text`, ending on a whole character.
std::string_view byte_prefix(std::string_view text, std::size_t limit) {
  // Stops before the character that would cross the limit: with a limit of 4, two three-byte
  // characters give 3 bytes.
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t len = std::max<std::size_t>(1, common::utf8_sequence_length(text, end));
    if (end + len > limit) break;
    end += len;
  }
  return text.substr(0, end);
}

// process-wide: the interview's session id as app/ wires it, read by the
// screen analysis commands, which take no owner yet.
std::mutex session_source_mutex;
// A function-local static is built on first use, so it does not depend on initialisation order
// across source files. The caller gets a reference and must hold the mutex for as long as it uses
// it.
std::function<std::string()>& session_source() {
  // process-wide: guarded by session_source_mutex (above).
  static std::function<std::string()> source;
  return source;
}

// The callback runs with the mutex held, so it must not call set_interview_session_source, which
// would wait on the same non-recursive mutex.
std::string current_interview_session_id() {
  std::lock_guard lock(session_source_mutex);
  return session_source() ? session_source()() : std::string();
}

}  // namespace

std::string write_monitor_infos(const std::vector<MonitorInfo>& list) { return common::write_json(list); }
std::string write_audio_device_infos(const std::vector<AudioDeviceInfo>& list) { return common::write_json(list); }
std::string write_speaker_clips(const std::vector<SpeakerClip>& list) { return common::write_json(list); }

// Cuts after `limit` whole characters. With a limit of 2, a text made of a one-byte, a two-byte
// and a one-byte character keeps its first 3 bytes. The min covers a last sequence whose stated
// length runs past the end.
std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
    i += std::max<std::size_t>(1, common::utf8_sequence_length(text, i));
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

MonitorInfo monitor_info(const platform::screen_monitor& m) {
  return MonitorInfo{m.id, fmt::format("Display {}", m.id), m.width, m.height, m.primary};
}

// Tries the wanted id, then the primary monitor, then the first in the list, so an id that no
// longer exists still yields a picture: asking for 7 among 1 and 2 (primary) gives 2. Empty only
// for an empty list.
std::optional<platform::screen_monitor> choose_monitor(const std::vector<platform::screen_monitor>& list,
                                                        std::uint32_t id) {
  for (const auto& m : list)
    if (m.id == id) return m;
  for (const auto& m : list)
    if (m.primary) return m;
  if (!list.empty()) return list.front();
  return std::nullopt;
}

// Tries every quality at one width before moving to the next, and returns the first result within
// accepted_jpeg_bytes; the order of candidate_widths and jpeg_qualities is therefore the order of
// preference. If none fits, the smallest one seen is returned although it is over the limit, so
// callers cannot take the limit as guaranteed. An encoder error ends the search at once.
result<jpeg_choice> choose_jpeg(const platform::rgb_image& picture) {
  std::optional<jpeg_choice> fallback;
  for (std::uint32_t w : candidate_widths) {
    platform::rgb_image scaled;
    const platform::rgb_image* use = &picture;
    // A picture no wider than the candidate is encoded as it is, never enlarged.
    if (picture.width > w) {
      // Keeps the proportions: 2560x1440 at a width of 1280 gives a height of 720. The floor of 1
      // is for very wide, flat pictures.
      float h = std::round(static_cast<float>(w) / static_cast<float>(picture.width) * static_cast<float>(picture.height));
      scaled = resize_lanczos3(picture, w, static_cast<std::uint32_t>(std::max(1.0f, h)));
      use = &scaled;
    }
    for (int q : jpeg_qualities) {
      auto jpeg = platform::encode_jpeg(*use, q);
      if (!jpeg) return fail("screen", "JPEG encoding failed: " + jpeg.error().message);
      if (jpeg->size() <= accepted_jpeg_bytes) return jpeg_choice{std::move(*jpeg), q, use->width};
      if (!fallback || jpeg->size() < fallback->bytes.size()) fallback = jpeg_choice{std::move(*jpeg), q, use->width};
    }
  }
  if (!fallback) return fail("screen", "JPEG encoding produced no candidates");
  return std::move(*fallback);
}

// Judges the reply by its body; the status appears only in the message for text that is not JSON.
// A string under "error" wins over an answer, while an "error" of another type, such as null, is
// passed over. The answer is returned without surrounding white space.
result<std::string> read_screen_reply(long status, const std::string& body) {
  auto parsed = common::read_json_text<json>(body);
  if (!parsed) {
    return fail("screen", fmt::format("VPS returned non-JSON (status {}): {} — body: {}", backend::status_text(status),
                                      parsed.error().message, byte_prefix(body, 200)));
  }
  if (parsed->is_object()) {
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_string()) {
      return fail("screen", "VPS error: " + e->get<std::string>());
    }
  }
  log("received answer from VPS");
  if (parsed->is_object()) {
    if (auto a = parsed->find("answer"); a != parsed->end() && a->is_string()) {
      return std::string(common::trim_unicode_space(a->get_ref<const std::string&>()));
    }
  }
  return fail("screen", "No answer field in VPS response");
}

// Runs start to finish on the calling thread. Credentials are checked first, so nothing is
// captured for a user who is not signed in, and each later step returns at its first failure with
// a message naming that step.
result<std::string> capture_and_analyze(std::uint32_t monitor_id, const screen_request& request) {
  if (request.email.empty() || request.token.empty()) return fail("screen", "Missing credentials — not signed in");
  auto monitors = platform::list_screen_monitors();
  if (!monitors) return fail("screen", "Monitor enumeration failed: " + monitors.error().message);
  auto monitor = choose_monitor(*monitors, monitor_id);
  if (!monitor) return fail("screen", "No monitors available to capture");
  log(fmt::format("capturing monitor id={} primary={} ({}x{})", monitor->id, monitor->primary, monitor->width,
                  monitor->height));
  auto captured = platform::capture_screen_monitor(*monitor);
  if (!captured) return fail("screen", "Screen capture failed: " + captured.error().message);
  auto choice = choose_jpeg(rgba_to_rgb(*captured));
  if (!choice) return fail(choice.error());
  std::string image_base64 = common::base64_encode(
      std::string_view(reinterpret_cast<const char*>(choice->bytes.data()), choice->bytes.size()));

  std::string prompt = truncate_chars(request.prompt.value_or(""), prompt_limit);
  std::string about_me = truncate_chars(request.about_me, about_me_limit);
  std::string resume = truncate_chars(request.resume, resume_limit);
  std::string job = truncate_chars(request.job_description, job_description_limit);
  // Used only in the log line below. 4 * ((n + 2) / 3) is the length of padded base64: 100 bytes
  // give 136. The texts are counted in characters, so non-ASCII text makes the estimate lower than
  // its real share of the body.
  const std::size_t estimate = char_count(prompt) + char_count(about_me) + char_count(resume) + char_count(job) +
                               4 * ((choice->bytes.size() + 2) / 3) + estimate_allowance;
  json body = json::object();  // keys written in ascending order
  body["image_base64"] = std::move(image_base64);
  body["prompt"] = prompt;
  body["about_me"] = about_me;
  body["resume"] = resume;
  body["job_description"] = job;
  body["mode"] = request.mode;
  // By default dump throws on invalid UTF-8; with this handler the bad bytes become replacement
  // characters and the request still goes out.
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  log(fmt::format("encoded {}KB JPEG (q{}, width={}), json_body={} bytes, estimated={} bytes, budget={} bytes",
                  choice->bytes.size() / 1024, choice->quality, choice->width, text.size(), estimate,
                  body_budget_bytes));
  // Over budget is only logged; the request is sent all the same.
  if (text.size() > body_budget_bytes) {
    log(fmt::format("WARN json body exceeds budget by {} bytes", text.size() - body_budget_bytes));
  }

  backend::request req;
  req.path = std::string(analyze_path);
  req.sign_in = backend::credentials{request.email, request.token};
  req.headers = {{"X-Interview-Session", request.session_id}, {"Content-Type", "application/json"}};
  req.set_body(text);
  req.total_timeout = request_timeout;
  // A 401 is read like any other reply: its body's error is the text.
  req.session_expiry = false;
  auto reply = backend::send(request.backend_url, std::move(req));
  if (!reply) {
    // The server did answer in this case, so the message speaks of reading the body, as for an
    // incomplete reply below, and not of a failed request.
    if (backend::kind_of(reply.error()) == backend::failure_kind::too_large) {
      return fail("screen", "Failed to read response body: " + reply.error().message);
    }
    return fail("screen", "VPS request failed: " + reply.error().message);
  }
  // Checked before parsing, since half a body would otherwise be reported as a reply that is not
  // JSON.
  if (!reply->body_complete) {
    return fail("screen", "Failed to read response body: the reply did not arrive in time");
  }
  log(fmt::format("VPS status={} body_len={}", backend::status_text(reply->status), reply->body.size()));
  return read_screen_reply(reply->status, reply->body);
}

// Replaces the callback for later calls. An empty function brings back the empty session id.
void set_interview_session_source(std::function<std::string()> source) {
  std::lock_guard lock(session_source_mutex);
  session_source() = std::move(source);
}

std::vector<bridge::command_declaration> screen_analysis_commands() {
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare(
      bridge::returns<std::vector<MonitorInfo>>({.name = "list_monitors", .rule = bridge::window_rule::any_copilot}),
      [](const bridge::command_call&) -> result<json> {
        auto monitors = platform::list_screen_monitors();
        if (!monitors) return fail("screen", "Failed to enumerate monitors: " + monitors.error().message);
        std::vector<MonitorInfo> list;
        for (const auto& m : *monitors) list.push_back(monitor_info(m));
        // Goes through the JSON text so that the command returns exactly what write_monitor_infos
        // writes. With exceptions off, a parse failure would give a discarded value instead of
        // throwing.
        return json::parse(write_monitor_infos(list), nullptr, false);
      }));
  // A network task: the capture and the request hold this worker, never the
  // ui thread or the one thread of the quick commands (up to 45 s on the
  // network, and 180 s per request below).
  out.push_back(
      bridge::declare<analyze_screen_call>(bridge::returns<std::string>({.name = "capture_and_analyze_screen",
                                            .kind = bridge::command_kind::network_task,
                                            .rule = bridge::window_rule::any_copilot,
                                            .carries_token = true}),
                                           [](const bridge::command_call&, analyze_screen_call a) -> result<json> {
                                             screen_request r;
                                             r.session_id = current_interview_session_id();
                                             r.email = std::move(a.email);
                                             r.token = std::move(a.token);
                                             r.prompt = std::move(a.prompt);
                                             // Without credentials capture_and_analyze refuses
                                             // before it looks at these fields, so the config is
                                             // not read for nothing. The profile texts and the
                                             // mode come from the stored config, not from the
                                             // caller's arguments.
                                             if (!r.email.empty() && !r.token.empty()) {
                                               config::Config c = config::read_config();
                                               r.about_me = c.interview_profile.about_me;
                                               r.resume = c.interview_profile.resume;
                                               r.job_description = c.last_job_description;
                                               r.mode = c.interview_answer_mode;
                                             }
                                             r.backend_url = backend::endpoint_settings().backend_url;
                                             auto answer = capture_and_analyze(a.monitor_id, r);
                                             if (!answer) return fail(answer.error());
                                             return json(std::move(*answer));
                                           }));
  return out;
}

}  // namespace qbk::screen_analysis
