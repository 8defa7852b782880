// The meeting-capture and session-microphone commands of the page bridge.
// The dispatcher has already checked the calling window and the argument
// types, and runs the start and the stop on its blocking workers.
#include <nlohmann/json.hpp>

#include "audio/recording.hpp"
#include "bridge/command_registry.hpp"
#include "meeting_capture/capture.hpp"
#include "session_mic/session_mic.hpp"
#include "activity/update_guard.hpp"

namespace qbk::meeting_capture {

using nlohmann::json;

// Each handler takes what it needs from the call's JSON, runs one capture function and answers
// with that function's value as JSON or with its error. The lambdas capture nothing, so no handler
// keeps state of its own between calls.
void register_meeting_capture_commands() {
  using bridge::command_call;
  // The probe loads the flag each time it is called, so the guard sees the state of that moment
  // and not the one at registration.
  activity::set_activity_probe(activity::activity_source::meeting_capture_active,
                            [] { return audio::meeting_capture_active.load(); });
  bridge::register_command_handler("start_meeting_capture", [](const command_call& call) -> result<json> {
    std::optional<std::uint32_t> index;
    // An absent or null deviceIndex leaves the optional empty, which start_meeting_capture can
    // tell apart from device 0.
    if (auto it = call.args.find("deviceIndex"); it != call.args.end() && !it->is_null()) {
      // The value is compared as 64 bits before it is narrowed: 4294967296 is refused here, while
      // a direct read as 32 bits would turn it into 0.
      if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
        return fail("args", "invalid type for deviceIndex: expected an unsigned number");
      }
      index = it->get<std::uint32_t>();
    }
    // at() and get throw on a missing key or another type, so these two reads rely on the
    // dispatcher's check of the arguments.
    auto id = start_meeting_capture(index, call.args.at("email").get<std::string>(),
                                    call.args.at("token").get<std::string>());
    if (!id) return fail(id.error());
    return json(*id);
  });
  bridge::register_command_handler("stop_meeting_capture", [](const command_call& call) -> result<json> {
    std::optional<std::string> id;
    // A missing, null or non-string captureId is no error; the stop then runs with an empty
    // optional.
    if (auto it = call.args.find("captureId"); it != call.args.end() && it->is_string()) id = it->get<std::string>();
    auto r = stop_meeting_capture(id);
    if (!r) return fail(r.error());
    return to_json(*r);
  });
  bridge::register_command_handler("verify_capture_ready", [](const command_call& call) -> result<json> {
    auto r = verify_capture_ready(call.args.at("captureId").get<std::string>());
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  bridge::register_command_handler("list_output_devices", [](const command_call&) -> result<json> {
    auto devices = list_output_devices();
    if (!devices) return fail(devices.error());
    // Starting from an explicit array makes the answer [] and not null when there are no devices.
    json out = json::array();
    for (const auto& d : *devices) out.push_back({{"name", d.name}, {"index", d.index}});
    return out;
  });
}

}  // namespace qbk::meeting_capture

namespace qbk::session_mic {

void register_session_mic_commands() {
  using bridge::command_call;
  activity::set_activity_probe(activity::activity_source::session_mic_active, [] { return session_mic_active.load(); });
  bridge::register_command_handler("start_session_mic_recording", [](const command_call&) -> result<nlohmann::json> {
    // Held until the start returns: no update install begins in between.
    auto hold = activity::ensure_no_update_install();
    // When the hold is refused the recording is never started, and the page gets the guard's
    // error.
    if (!hold) return fail(hold.error());
    auto path = start_session_mic_recording();
    if (!path) return fail(path.error());
    return nlohmann::json(*path);
  });
  bridge::register_command_handler("stop_session_mic_recording", [](const command_call&) -> result<nlohmann::json> {
    auto r = stop_session_mic_recording();
    if (!r) return fail(r.error());
    return nlohmann::json{{"wav_path", r->wav_path.string()}, {"duration_secs", r->duration_secs}};
  });
}

}  // namespace qbk::session_mic
