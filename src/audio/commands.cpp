// The dictation commands of the page bridge. The dispatcher has already
// checked the calling window and the argument types.
#include <nlohmann/json.hpp>

#include "audio/recording.hpp"
#include "bridge/command_registry.hpp"
#include "platform/sound_settings.hpp"
#include "activity/update_guard.hpp"

namespace qbk::audio {
namespace {

using nlohmann::json;

result<json> ok_null(const result<void>& r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}

// The page's tag of a dictation; the dispatcher has checked it is text when present.
std::optional<std::string> optional_text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

result<void> open_privacy_settings() {
  auto r = platform::open_sound_settings();
  if (!r) return fail("audio", "Failed to open settings: " + r.error().message);
  return {};
}

void register_audio_commands() {
  using bridge::command_call;
  activity::set_activity_probe(activity::activity_source::dictation_recording,
                            [] { return dictation_recording.load(); });
  bridge::register_command_handler("start_recording", [](const command_call& call) -> result<json> {
    std::optional<std::uint32_t> index;
    if (auto it = call.args.find("deviceIndex"); it != call.args.end() && !it->is_null()) {
      if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
        return fail("args", "invalid type for deviceIndex: expected an unsigned number");
      }
      index = it->get<std::uint32_t>();
    }
    return ok_null(start_recording(index, optional_text(call.args, "run")));
  });
  bridge::register_command_handler("stop_recording", [](const command_call&) -> result<json> {
    auto wav = stop_recording_internal();
    if (!wav) return fail(wav.error());
    return json(*wav);  // a list of byte values
  });
  bridge::register_command_handler("abort_recording", [](const command_call& call) {
    return ok_null(abort_recording(optional_text(call.args, "run")));
  });
  bridge::register_command_handler("list_audio_devices", [](const command_call&) -> result<json> {
    auto devices = list_audio_devices();
    if (!devices) return fail(devices.error());
    json out = json::array();
    for (const auto& d : *devices) out.push_back({{"name", d.name}, {"index", d.index}});
    return out;
  });
  bridge::register_command_handler("check_mic_permission",
                                [](const command_call&) { return ok_null(check_mic_permission()); });
  bridge::register_command_handler("open_privacy_settings",
                                [](const command_call&) { return ok_null(open_privacy_settings()); });
}

}  // namespace qbk::audio
