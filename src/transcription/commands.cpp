// The transcription commands of the page bridge. The dispatcher has already
// checked the calling window (main; transcribe also copilot windows) and the
// argument values; the handlers get them decoded.
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "bridge/typed_commands.hpp"
#include "config/config_records.hpp"
#include "transcription/transcription.hpp"

namespace qbk::transcription {
namespace {

struct stop_and_transcribe_call {
  std::string email;
  std::string token;
  std::optional<std::string> style;
  std::optional<bool> translate_to_en;
  std::optional<std::vector<std::string>> custom_vocabulary;
  std::optional<bool> voice_commands;
  std::optional<bool> keep_audio;
};

struct transcribe_call {
  std::vector<std::uint8_t> wav_bytes;
  std::string email;
  std::string token;
};

struct retranscribe_call {
  std::string time;
  std::string email;
  std::string token;
};

}  // namespace
}  // namespace qbk::transcription

template <>
struct qbk::common::record_spec<qbk::transcription::stop_and_transcribe_call> {
  using R = qbk::transcription::stop_and_transcribe_call;
  static constexpr std::string_view name = "StopAndTranscribeArgs";
  static constexpr std::array fields{
      field<&R::email>("email", required),
      field<&R::token>("token", required),
      field<&R::style>("style"),
      field<&R::translate_to_en>("translateToEn"),
      field<&R::custom_vocabulary>("customVocabulary"),
      field<&R::voice_commands>("voiceCommands"),
      field<&R::keep_audio>("keepAudio"),
  };
};

template <>
struct qbk::common::record_spec<qbk::transcription::transcribe_call> {
  using R = qbk::transcription::transcribe_call;
  static constexpr std::string_view name = "TranscribeArgs";
  static constexpr std::array fields{
      field<&R::wav_bytes>("wavBytes", required),
      field<&R::email>("email", required),
      field<&R::token>("token", required),
  };
};

template <>
struct qbk::common::record_spec<qbk::transcription::retranscribe_call> {
  using R = qbk::transcription::retranscribe_call;
  static constexpr std::string_view name = "RetranscribeDictationArgs";
  static constexpr std::array fields{
      field<&R::time>("time", required),
      field<&R::email>("email", required),
      field<&R::token>("token", required),
  };
};

namespace qbk::transcription {

using nlohmann::json;

void register_transcription_commands(audio::dictation_recorder& recorder) {
  bridge::register_command<stop_and_transcribe_call>(
      "stop_and_transcribe", [&recorder](const bridge::command_call&, stop_and_transcribe_call c) -> result<json> {
        stop_and_transcribe_args a;
        a.email = std::move(c.email);
        a.token = std::move(c.token);
        a.options = dictation_options{c.style.value_or("spoken"), c.translate_to_en.value_or(false),
                                      c.voice_commands.value_or(false), c.custom_vocabulary.value_or(std::vector<std::string>{})};
        a.keep_audio = c.keep_audio.value_or(false);
        auto r = stop_and_transcribe(recorder, a, default_upload_settings());
        if (!r) return fail(r.error());
        return write_transcription_result(*r);
      });
  bridge::register_command<transcribe_call>(
      "transcribe", [](const bridge::command_call&, transcribe_call c) -> result<json> {
        auto r = transcribe_audio(c.wav_bytes, c.email, c.token, dictation_options{}, default_upload_settings());
        if (!r) return fail(r.error());
        return write_transcription_result(*r);
      });
  bridge::register_command<retranscribe_call>(
      "retranscribe_dictation", [](const bridge::command_call&, retranscribe_call c) -> result<json> {
        auto r = retranscribe_dictation({std::move(c.time), std::move(c.email), std::move(c.token)},
                                        default_upload_settings());
        if (!r) return fail(r.error());
        return common::to_json_value(*r);
      });
}

}  // namespace qbk::transcription
