// The transcription commands of the page bridge. The dispatcher has already
// checked the calling window (main; transcribe also copilot windows) and the
// argument types; the reads here still refuse anything malformed.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bridge/command_registry.hpp"
#include "transcription/transcription.hpp"

namespace qbk::transcription {

using nlohmann::json;

namespace {

result<std::string> required_string(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fail("args", fmt::format("invalid args: missing string {}", key));
  return it->get<std::string>();
}

template <class T>
result<T> optional_arg(const json& args, const char* key, T fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fail("args", fmt::format("invalid args: wrong type for {}", key));
  }
}

}  // namespace

void register_transcription_commands() {
  bridge::register_command_handler("stop_and_transcribe", [](const bridge::command_call& call) -> result<json> {
    stop_and_transcribe_args a;
    auto email = required_string(call.args, "email");
    if (!email) return fail(email.error());
    auto token = required_string(call.args, "token");
    if (!token) return fail(token.error());
    a.email = *email;
    a.token = *token;
    auto style = optional_arg<std::string>(call.args, "style", "spoken");
    auto translate = optional_arg<bool>(call.args, "translateToEn", false);
    auto vocab = optional_arg<std::vector<std::string>>(call.args, "customVocabulary", {});
    auto voice = optional_arg<bool>(call.args, "voiceCommands", false);
    auto keep = optional_arg<bool>(call.args, "keepAudio", false);
    if (!style) return fail(style.error());
    if (!translate) return fail(translate.error());
    if (!vocab) return fail(vocab.error());
    if (!voice) return fail(voice.error());
    if (!keep) return fail(keep.error());
    a.options = dictation_options{*style, *translate, *voice, *vocab};
    a.keep_audio = *keep;
    auto r = stop_and_transcribe(a, default_upload_settings());
    if (!r) return fail(r.error());
    return write_transcription_result(*r);
  });
  bridge::register_command_handler("transcribe", [](const bridge::command_call& call) -> result<json> {
    auto it = call.args.find("wavBytes");
    if (it == call.args.end() || !it->is_array()) return fail("args", "invalid args: missing wavBytes");
    std::vector<std::uint8_t> wav;
    wav.reserve(it->size());
    for (const auto& b : *it) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return fail("args", "invalid args: wavBytes must hold byte values");
      }
      wav.push_back(b.get<std::uint8_t>());
    }
    auto email = required_string(call.args, "email");
    if (!email) return fail(email.error());
    auto token = required_string(call.args, "token");
    if (!token) return fail(token.error());
    auto r = transcribe_audio(wav, *email, *token, dictation_options{}, default_upload_settings());
    if (!r) return fail(r.error());
    return write_transcription_result(*r);
  });
}

}  // namespace qbk::transcription
