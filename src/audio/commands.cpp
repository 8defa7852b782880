// The audio commands of the page bridge: dictation and the device lists.
// The dispatcher has already checked the calling window and the argument
// types; the handlers get them decoded.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/recording.hpp"
#include "bridge/command_declaration.hpp"
#include "platform/sound_settings.hpp"
#include "platform/system_audio.hpp"
#include "activity/update_guard.hpp"

namespace qbk::audio {
namespace {

// run: the page's tag of one dictation.
struct start_recording_call {
  // Stays empty when the page names no device, and the handler then passes an empty index on to
  // the recorder.
  std::optional<std::uint64_t> device_index;
  std::optional<std::string> run;
};

struct abort_recording_call {
  std::optional<std::string> run;
};

}  // namespace
}  // namespace qbk::audio

// These specialisations sit outside qbk::audio because C++ accepts them only in a namespace that
// encloses qbk::common. They must also come before audio_commands, whose declarations and JSON
// conversions use them.
template <>
struct qbk::common::record_spec<qbk::audio::audio_device_info> {
  using R = qbk::audio::audio_device_info;
  static constexpr std::string_view name = "AudioDevice";
  static constexpr std::array fields{field<&R::name>("name", required), field<&R::index>("index", required)};
};

template <>
struct qbk::common::record_spec<qbk::audio::output_device_info> {
  using R = qbk::audio::output_device_info;
  static constexpr std::string_view name = "OutputDevice";
  static constexpr std::array fields{field<&R::name>("name", required), field<&R::index>("index", required)};
};

template <>
struct qbk::common::record_spec<qbk::audio::start_recording_call> {
  using R = qbk::audio::start_recording_call;
  static constexpr std::string_view name = "StartRecordingArgs";
  // Neither field is marked required, which matches the two optionals: a call may leave out the
  // device, the run tag or both.
  static constexpr std::array fields{field<&R::device_index>("deviceIndex"), field<&R::run>("run")};
};

template <>
struct qbk::common::record_spec<qbk::audio::abort_recording_call> {
  using R = qbk::audio::abort_recording_call;
  static constexpr std::string_view name = "AbortRecordingArgs";
  static constexpr std::array fields{field<&R::run>("run")};
};

namespace qbk::audio {
namespace {

using nlohmann::json;

// Adapts a result without a value to the JSON a handler must return: success becomes null, and a
// failure keeps its error unchanged.
result<json> ok_null(const result<void>& r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}

}  // namespace

result<void> open_privacy_settings() {
  auto r = platform::open_sound_settings();
  // The error is rebuilt under "audio"; of the platform's error only the message text is kept.
  if (!r) return fail("audio", "Failed to open settings: " + r.error().message);
  return {};
}

// Failure and absence stay distinct: a failed enumeration returns an error, while a system without
// outputs gives an empty list.
result<std::vector<output_device_info>> list_output_devices() {
  auto devices = platform::list_output_devices();
  if (!devices) return fail("meeting", "Failed to enumerate output devices: " + devices.error().message);
  std::vector<output_device_info> out;
  for (std::uint32_t i = 0; i < devices->size(); ++i) {
    // The index is the position in this enumeration, not a lasting identifier, so it can point to
    // another device once the list changes. A blank name is replaced using that position: the
    // third entry becomes "Output Device 2".
    const auto& name = (*devices)[i].name;
    out.push_back({name.empty() ? fmt::format("Output Device {}", i) : name, i});
  }
  return out;
}

// The probe and several handlers keep a reference to the recorder, so it must outlive both the
// returned declarations and the installed probe.
std::vector<bridge::command_declaration> audio_commands(dictation_recorder& recorder) {
  using bridge::command_call;
  using enum bridge::command_kind;
  // Reads the flag whenever the probe is called, so the answer reflects the recording at that
  // moment and not at registration.
  activity::set_activity_probe(activity::activity_source::dictation_recording,
                               [&recorder] { return recorder.recording().load(); });
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare<start_recording_call>(
      {.name = "start_recording", .kind = blocking_task, .worker_failure = "Microphone startup task failed: {e}"},
      [&recorder](const command_call&, start_recording_call args) -> result<json> {
        // The row takes any 64-bit index; a device index is 32 bits.
        std::optional<std::uint32_t> index;
        if (args.device_index) {
          // Without this check the cast would wrap: 4294967296 would become 0 and quietly select a
          // different device. The refusal is worded like a type error, as the value does not fit
          // the expected type.
          if (*args.device_index > UINT32_MAX) {
            return fail("args", "invalid type for deviceIndex: expected an unsigned number");
          }
          index = static_cast<std::uint32_t>(*args.device_index);
        }
        return ok_null(recorder.start_recording(index, std::move(args.run)));
      }));
  out.push_back(bridge::declare(bridge::returns<std::vector<std::uint8_t>>({.name = "stop_recording"}),
                                [&recorder](const command_call&) -> result<json> {
                                  // A failed stop returns the recorder's error as it is, so a
                                  // reason such as "no-signal" can reach the page.
                                  auto wav = recorder.stop_recording_internal();
                                  if (!wav) return fail(wav.error());
                                  return json(*wav);  // a list of byte values
                                }));
  out.push_back(bridge::declare<abort_recording_call>(
      {.name = "abort_recording"}, [&recorder](const command_call&, abort_recording_call args) -> result<json> {
        return ok_null(recorder.abort_recording(std::move(args.run)));
      }));
  out.push_back(bridge::declare(bridge::returns<std::vector<audio_device_info>>({.name = "list_audio_devices"}),
                                [](const command_call&) -> result<json> {
                                  auto devices = list_audio_devices();
                                  if (!devices) return fail(devices.error());
                                  return common::to_json_value(*devices);
                                }));
  out.push_back(bridge::declare(bridge::returns<std::vector<output_device_info>>({.name = "list_output_devices"}),
                                [](const command_call&) -> result<json> {
                                  // Inside this namespace the name resolves to the wrapper above,
                                  // not to the platform call, so blank names are already filled
                                  // in.
                                  auto devices = list_output_devices();
                                  if (!devices) return fail(devices.error());
                                  return common::to_json_value(*devices);
                                }));
  return out;
}

}  // namespace qbk::audio
