// The transcription commands of the page bridge. The dispatcher has already
// checked the calling window (main; transcribe also copilot windows) and the
// argument values; the handlers get them decoded.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "common/paths.hpp"
#include "config/commands.hpp"
#include "config/config.hpp"
#include "config/config_records.hpp"
#include "config/history.hpp"
#include "transcription/transcription.hpp"
#include "transcription/unsaved.hpp"

namespace qbk::transcription {
namespace {

// One dictation stop as the page asks for it. Absent options stay absent here; the handler fills
// in "spoken" for the style, false for the three switches and an empty vocabulary.
struct stop_and_transcribe_call {
  std::string email;
  std::string token;
  std::optional<std::string> style;
  std::optional<bool> translate_to_en;
  std::optional<std::vector<std::string>> custom_vocabulary;
  std::optional<bool> voice_commands;
  std::optional<bool> keep_audio;
};

// The WAV bytes come from the page, not from the recorder. There are no option fields, so the
// handler uploads with a default-made dictation_options.
struct transcribe_call {
  std::vector<std::uint8_t> wav_bytes;
  std::string email;
  std::string token;
};

// The path is the page's word only: open_dictation_audio_cmd resolves it and compares it with the
// audio folder before anything is opened.
struct open_dictation_audio_call {
  std::string audio_path;
};

// What append_history stores, and the unsaved recording its words are of.
struct append_history_call {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> style;
  std::optional<bool> translated;
  std::optional<std::string> app;
  std::optional<std::string> audio_path;
  // Not stored in the history entry. It names the recording that is settled once the entry has
  // been saved; absent, nothing is settled.
  std::optional<std::string> recording;
};

struct discard_recording_call {
  std::string recording;
};

struct retranscribe_call {
  // Compared for exact equality with the entry's time, so the page has to send the stamp back just
  // as it got it.
  std::string time;
  std::string email;
  std::string token;
};

}  // namespace
}  // namespace qbk::transcription

// The record_spec specialisations stand outside qbk::transcription because a template of
// qbk::common can only be specialised from a namespace that encloses it. They also have to come
// before transcription_commands, whose declare and returns calls name these types.
template <>
struct qbk::common::record_spec<qbk::transcription::append_history_call> {
  using R = qbk::transcription::append_history_call;
  static constexpr std::string_view name = "AppendHistoryArgs";
  // The arguments use "audioPath" while the answer below uses "audio_path". Both spellings are
  // what the page meets, so neither can be changed on this side alone.
  static constexpr std::array fields{
      field<&R::text>("text", required), field<&R::language>("language"), field<&R::style>("style"),
      field<&R::translated>("translated"), field<&R::app>("app"),     field<&R::audio_path>("audioPath"),
      field<&R::recording>("recording"),
  };
};

// The answer: `language` null when unknown, `audio_path` only when the
// recording was kept (write_transcription_result).
template <>
struct qbk::common::record_spec<qbk::transcription::transcription_result> {
  using R = qbk::transcription::transcription_result;
  static constexpr std::string_view name = "TranscriptionResult";
  // The handlers build the answer with write_transcription_result, not from this table, so a key
  // added or renamed here has to be changed there as well.
  static constexpr std::array fields{
      field<&R::text>("text", required),
      field<&R::language>("language"),
      field<&R::audio_path>("audio_path", optional_key, omit_absent),
      field<&R::recording>("recording", optional_key, omit_absent),
  };
};

template <>
struct qbk::common::record_spec<qbk::transcription::discard_recording_call> {
  using R = qbk::transcription::discard_recording_call;
  static constexpr std::string_view name = "DiscardDictationRecordingArgs";
  static constexpr std::array fields{field<&R::recording>("recording", required)};
};

template <>
struct qbk::common::record_spec<qbk::transcription::open_dictation_audio_call> {
  using R = qbk::transcription::open_dictation_audio_call;
  static constexpr std::string_view name = "OpenDictationAudioArgs";
  static constexpr std::array fields{field<&R::audio_path>("audioPath", required)};
};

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

namespace {

namespace fs = std::filesystem;

// The dictation history, newest first.
result<json> get_history_cmd(const bridge::command_call&) {
  // Filled inside the update_config callback, as a copy, so that it can still be used after the
  // config has been let go.
  std::vector<config::HistoryEntry> listed;
  bool read = false;
  // A refused or failed save leaves config.json as it was; the listing stands.
  // A file that could not be read has no listing: an empty one would say the
  // history is gone.
  auto saved = config::update_config([&](config::Config& c) {
    // Set by the callback itself: this tells a config that was read but not saved from one that
    // was never read, which the result in saved alone cannot do.
    read = true;
    // Pruning comes before the copy, so the listing does not show entries that are dropped in this
    // same update.
    config::prune_history(c, std::chrono::system_clock::now());
    // The history is stored oldest first: entries a, b, c are listed as c, b, a.
    listed.assign(c.history.rbegin(), c.history.rend());
  });
  if (!read) return fail(saved.error());
  return json::parse(config::write_history_json(listed));
}

// Opens a kept recording or the audio folder. Both paths are resolved first, then compared, and
// only then is the kind of file looked at; comparing before resolving would judge a path by its
// spelling and not by where it leads.
result<json> open_dictation_audio_cmd(const bridge::command_call&, open_dictation_audio_call args) {
  auto dir = common::audio_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // canonical follows symbolic links, removes ".." and fails for a path that does not exist. A
  // link inside the folder is therefore judged by its target, and a recording deleted earlier
  // already ends here.
  const fs::path resolved = fs::canonical(args.audio_path, ec);
  if (ec) return fail("config", "Cannot resolve path: " + ec.message());
  // The folder is resolved as well: if it were reached through a link, a resolved recording path
  // would not begin with its unresolved spelling and would be refused.
  const fs::path resolved_dir = fs::canonical(*dir, ec);
  if (ec) return fail("config", "Cannot resolve audio dir: " + ec.message());
  // Compares whole path components, not text. With the folder /a/audio, the path /a/audio2/x.wav
  // stops at "audio" against "audio2" and is refused, although its text begins the same way. The
  // path counts as inside only when every component of the folder was matched.
  auto [dir_end, _] = std::mismatch(resolved_dir.begin(), resolved_dir.end(), resolved.begin(), resolved.end());
  if (dir_end != resolved_dir.end()) return fail("config", "Audio path is outside the audio directory");
  // The folder itself opens in the file manager.
  if (resolved == resolved_dir) return bridge::null_on_success(config::open_with_shell(resolved));
  // Below it, only a kept recording itself: a WAV file directly in the
  // folder. Anything else (a subfolder, another file type) could be made to
  // start a program through the default-application lookup.
  if (resolved.parent_path() != resolved_dir) return fail("config", "Audio path is outside the audio directory");
  // The file can disappear between canonical and this call, hence a second error check.
  auto st = fs::status(resolved, ec);
  if (ec) return fail("config", "Audio file no longer exists");
  // The extension is compared with case, so "x.WAV" is refused.
  if (!fs::is_regular_file(st) || resolved.extension() != ".wav") {
    return fail("config", "Only kept dictation recordings can be opened");
  }
  // Opens the resolved path, the one the checks were made on, and not the page's spelling of it.
  return bridge::null_on_success(config::open_with_shell(resolved));
}

}  // namespace

// The stop_and_transcribe handler keeps a reference to the recorder, so the recorder has to
// outlive the returned declarations.
std::vector<bridge::command_declaration> transcription_commands(audio::dictation_recorder& recorder) {
  std::vector<bridge::command_declaration> out;
  // The template argument of declare is the struct the handler receives. The three commands that
  // upload are network tasks, as they wait for the backend, and are marked carries_token because
  // the token is among their arguments.
  out.push_back(bridge::declare<stop_and_transcribe_call>(
      bridge::returns<transcription_result>({.name = "stop_and_transcribe",
                                             .kind = bridge::command_kind::network_task,
                                             .carries_token = true}),
      [&recorder](const bridge::command_call&, stop_and_transcribe_call c) -> result<json> {
        stop_and_transcribe_args a;
        a.email = std::move(c.email);
        a.token = std::move(c.token);
        // Filled by position: style, translation, voice commands, vocabulary. The two booleans
        // stand side by side, so swapping them would still compile.
        a.options = dictation_options{c.style.value_or("spoken"), c.translate_to_en.value_or(false),
                                      c.voice_commands.value_or(false),
                                      c.custom_vocabulary.value_or(std::vector<std::string>{})};
        a.keep_audio = c.keep_audio.value_or(false);
        // The upload settings are asked for at each call, not once when the commands are declared.
        auto r = stop_and_transcribe(recorder, a, default_upload_settings());
        if (!r) return fail(r.error());
        return write_transcription_result(*r);
      }));
  out.push_back(bridge::declare<transcribe_call>(
      bridge::returns<transcription_result>({.name = "transcribe",
                                             .kind = bridge::command_kind::network_task,
                                             .rule = bridge::window_rule::main_or_any_copilot,
                                             .carries_token = true}),
      [](const bridge::command_call&, transcribe_call c) -> result<json> {
        // This path makes no unsaved recording and no history entry; after a failure the page's
        // own bytes are all there is to try again with.
        auto r = transcribe_audio(c.wav_bytes, c.email, c.token, dictation_options{}, default_upload_settings());
        if (!r) return fail(r.error());
        return write_transcription_result(*r);
      }));
  out.push_back(bridge::declare(
      bridge::returns<std::vector<config::HistoryEntry>>({.name = "get_history"}),
      get_history_cmd));
  out.push_back(bridge::declare<append_history_call>(
      {.name = "append_history"}, [](const bridge::command_call&, append_history_call c) -> result<json> {
        config::history_input in;
        in.text = std::move(c.text);
        in.language = std::move(c.language);
        in.style = std::move(c.style);
        in.translated = c.translated;
        in.app = std::move(c.app);
        in.audio_path = std::move(c.audio_path);
        auto entry = config::add_history_entry(in);
        // Not saved: the recording stays unsaved, and the next start offers it.
        if (!entry) return fail(entry.error());
        // Uses the path of the stored entry; c.audio_path has been moved from above and no longer
        // holds the page's value.
        if (c.recording) settle_unsaved_recording(*c.recording, entry->audio_path);
        return nullptr;
      }));
  // A dictation whose words are not saved (silence, a voice command): its
  // unsaved recording goes.
  out.push_back(bridge::declare<discard_recording_call>(
      {.name = "discard_dictation_recording"},
      [](const bridge::command_call&, discard_recording_call c) -> result<json> {
        // The outcome is not looked at: the page gets null whether or not there was a recording to
        // discard.
        discard_unsaved_recording(c.recording);
        return nullptr;
      }));
  out.push_back(bridge::declare<open_dictation_audio_call>({.name = "open_dictation_audio"}, open_dictation_audio_cmd));
  // A failed dictation of the history (its stamp) transcribed again from its kept recording.
  out.push_back(bridge::declare<retranscribe_call>(
      bridge::returns<config::HistoryEntry>({.name = "retranscribe_dictation",
       .kind = bridge::command_kind::network_task,
       .carries_token = true}),
      [](const bridge::command_call&, retranscribe_call c) -> result<json> {
        // Filled by position with three strings (time, email, token), so a changed order would
        // compile without a warning.
        auto r = retranscribe_dictation({std::move(c.time), std::move(c.email), std::move(c.token)},
                                        default_upload_settings());
        if (!r) return fail(r.error());
        // Hands back the whole entry. It can also be one that an earlier call had already
        // transcribed, returned without a new upload.
        return common::to_json_value(*r);
      }));
  return out;
}

}  // namespace qbk::transcription
