// The meeting-capture and session-microphone commands of the page bridge.
// The dispatcher has already checked the calling window and the argument
// values, and runs the start and the stop on its blocking workers; the
// handlers get the arguments decoded into the records below.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "bridge/command_registry.hpp"
#include "meeting/capture.hpp"
#include "meeting/mic_track.hpp"
#include "activity/update_guard.hpp"

namespace qbk::meeting {
namespace {

// The index is decoded at 64 bits, wider than the recorder takes, so an oversized number arrives
// intact and the start handler can refuse it by name.
struct start_capture_call {
  std::optional<std::uint64_t> device_index;
  std::string email;
  std::string token;
  std::optional<std::string> interview_session_id;
};

// An absent id stays an empty optional and goes to stop_meeting_capture as it is; the handler does
// not pick a capture itself.
struct stop_capture_call {
  std::optional<std::string> capture_id;
};

// The stopped capture: its meeting, the system track and the microphone
// track when there was one (null otherwise).
struct stop_capture_answer {
  // The stop handler fills this record by position, and the first two members are both strings:
  // swapping them here would compile and send the path as the meeting id.
  std::string meeting_id;
  std::string wav_path;
  double duration_secs = 0;
  std::optional<std::string> candidate_wav_path;
};

// The finished microphone track.
struct mic_track_answer {
  std::string wav_path;
  double duration_secs = 0;
};

struct capture_id_call {
  std::string capture_id;
};

}  // namespace
}  // namespace qbk::meeting

// Explicit specialisations have to stand in an enclosing namespace and before the first use that
// needs them. That is why qbk::meeting is closed here and opened again below, ahead of the declare
// calls.
template <>
struct qbk::common::record_spec<qbk::meeting::start_capture_call> {
  using R = qbk::meeting::start_capture_call;
  static constexpr std::string_view name = "StartMeetingCaptureArgs";
  // The two std::optional members are the ones without `required`; the plain strings have no way
  // to show that a key was absent.
  static constexpr std::array fields{
      field<&R::device_index>("deviceIndex"),
      field<&R::email>("email", required),
      field<&R::token>("token", required),
      field<&R::interview_session_id>("interviewSessionId"),
  };
};

template <>
struct qbk::common::record_spec<qbk::meeting::stop_capture_call> {
  using R = qbk::meeting::stop_capture_call;
  static constexpr std::string_view name = "StopMeetingCaptureArgs";
  static constexpr std::array fields{field<&R::capture_id>("captureId")};
};

template <>
struct qbk::common::record_spec<qbk::meeting::stop_capture_answer> {
  using R = qbk::meeting::stop_capture_answer;
  static constexpr std::string_view name = "StoppedMeetingCapture";
  // candidate_wav_path is marked required although the member is optional: the answer keeps the
  // key and carries null when there was no microphone track.
  static constexpr std::array fields{
      field<&R::meeting_id>("meeting_id", required),
      field<&R::wav_path>("wav_path", required),
      field<&R::duration_secs>("duration_secs", required),
      field<&R::candidate_wav_path>("candidate_wav_path", required),
  };
};

template <>
struct qbk::common::record_spec<qbk::meeting::mic_track_answer> {
  using R = qbk::meeting::mic_track_answer;
  static constexpr std::string_view name = "MicTrack";
  static constexpr std::array fields{field<&R::wav_path>("wav_path", required),
                                     field<&R::duration_secs>("duration_secs", required)};
};

template <>
struct qbk::common::record_spec<qbk::meeting::capture_id_call> {
  using R = qbk::meeting::capture_id_call;
  static constexpr std::string_view name = "VerifyCaptureReadyArgs";
  static constexpr std::array fields{field<&R::capture_id>("captureId", required)};
};

namespace qbk::meeting {

using nlohmann::json;

// Each handler holds `r` by reference and turns the recorder's result into JSON, passing its error
// on unchanged. Start and stop are blocking tasks with their own worker-failure text; the
// readiness check keeps the default kind.
std::vector<bridge::command_declaration> meeting_capture_commands(recorder& r) {
  using bridge::command_call;
  using enum bridge::command_kind;
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare<start_capture_call>(
      bridge::returns<std::string>({.name = "start_meeting_capture",
       .kind = blocking_task,
       .carries_token = true,
       .worker_failure = "Capture startup worker failed: {e}"}),
      [&r](const command_call&, start_capture_call a) -> result<json> {
        // The row takes any unsigned 64-bit index; a device index is 32 bits.
        std::optional<std::uint32_t> index;
        if (a.device_index) {
          // The largest index let through is 4294967295. Without this test the cast below would
          // wrap 4294967296 to 0 and the capture would start on a different device. An absent
          // index skips the block and reaches the recorder as an empty optional.
          if (*a.device_index > UINT32_MAX) {
            return fail("args", "invalid type for deviceIndex: expected an unsigned number");
          }
          index = static_cast<std::uint32_t>(*a.device_index);
        }
        auto id = r.start_meeting_capture(index, a.email, a.token, a.interview_session_id);
        if (!id) return fail(id.error());
        return json(*id);
      }));
  out.push_back(bridge::declare<stop_capture_call>(
      bridge::returns<stop_capture_answer>(
          {.name = "stop_meeting_capture", .kind = blocking_task, .worker_failure = "{e}"}),
      [&r](const command_call&, stop_capture_call a) -> result<json> {
        auto stopped = r.stop_meeting_capture(a.capture_id);
        if (!stopped) return fail(stopped.error());
        // The path is converted only when there is one, so a capture without a microphone track
        // keeps an empty optional, not an empty string.
        std::optional<std::string> candidate;
        if (stopped->candidate_wav_path) candidate = stopped->candidate_wav_path->string();
        return common::to_json_value(
            stop_capture_answer{stopped->meeting_id, stopped->wav_path.string(), stopped->duration_secs, candidate});
      }));
  out.push_back(bridge::declare<capture_id_call>(
      {.name = "verify_capture_ready"}, [&r](const command_call&, capture_id_call a) -> result<json> {
        return bridge::null_on_success(r.verify_capture_ready(a.capture_id));
      }));
  return out;
}

// The probe reads the flag anew on each call, so it reports the state at that moment and not the
// one at registration. It holds `r` by reference, so the recorder must live as long as the probe
// can be called.
void connect_meeting_capture(recorder& r) {
  activity::set_activity_probe(activity::activity_source::meeting_capture_active,
                            [&r] { return r.capture_active().load(); });
}

}  // namespace qbk::meeting

namespace qbk::meeting {

// Both commands take no arguments and hold `mic` by reference, so it must outlive the
// declarations. Only the start takes the update-install hold.
std::vector<bridge::command_declaration> session_mic_commands(session_mic& mic) {
  using bridge::command_call;
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare(
      bridge::returns<std::string>({.name = "start_session_mic_recording"}),
      [&mic](const command_call&) -> result<nlohmann::json> {
        // Held until the start returns: no update install begins in between.
        auto hold = activity::ensure_no_update_install();
        // A refused hold ends the command before the microphone is started. Once granted, it is
        // released on every way out of the handler, a failed start included; from then on the
        // probe set in connect_session_mic answers for the microphone.
        if (!hold) return fail(hold.error());
        auto path = mic.start_session_mic_recording();
        if (!path) return fail(path.error());
        return nlohmann::json(*path);
      }));
  out.push_back(bridge::declare(
      bridge::returns<mic_track_answer>({.name = "stop_session_mic_recording"}),
      [&mic](const command_call&) -> result<nlohmann::json> {
        auto r = mic.stop_session_mic_recording();
        if (!r) return fail(r.error());
        return common::to_json_value(mic_track_answer{r->wav_path.string(), r->duration_secs});
      }));
  return out;
}

// As with the capture probe, the flag is loaded at each call and `mic` must outlive the
// registration.
void connect_session_mic(session_mic& mic) {
  activity::set_activity_probe(activity::activity_source::session_mic_active, [&mic] { return mic.active().load(); });
}

}  // namespace qbk::meeting
