// The dispatcher has checked the calling window and the argument values; the
// handlers get them decoded into the records below.
#include "meeting/commands.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "bridge/typed_commands.hpp"
#include "common/record.hpp"
#include "meeting/answers.hpp"
#include "meeting/clips.hpp"
#include "meeting/notes.hpp"
#include "meeting/transcription.hpp"
#include "activity/update_guard.hpp"
#include "common/log.hpp"
#include "meeting/capture.hpp"
#include "meeting/unfinished.hpp"

namespace qbk::meeting {
namespace {

struct rename_speaker_call {
  std::string meeting_id;
  std::string speaker_id;
  std::string new_name;
};

struct cleanup_call {
  std::string wav_path;
};

struct speaker_clips_call {
  std::string wav_path;
  std::vector<utterance> utterances;
};

}  // namespace
}  // namespace qbk::meeting

// The argument records, keys as the command table lists them.
namespace qbk::common {

template <>
struct record_spec<meeting::transcribe_meeting_args> {
  using R = meeting::transcribe_meeting_args;
  static constexpr std::string_view name = "TranscribeMeetingArgs";
  static constexpr std::array fields{
      field<&R::meeting_id>("meetingId", required),  field<&R::wav_path>("wavPath", required),
      field<&R::duration_secs>("durationSecs", required), field<&R::candidate_wav_path>("candidateWavPath"),
      field<&R::email>("email", required),          field<&R::token>("token", required),
  };
};

template <>
struct record_spec<meeting::rename_speaker_call> {
  using R = meeting::rename_speaker_call;
  static constexpr std::string_view name = "RenameSpeakerArgs";
  static constexpr std::array fields{
      field<&R::meeting_id>("meetingId", required),
      field<&R::speaker_id>("speakerId", required),
      field<&R::new_name>("newName", required),
  };
};

template <>
struct record_spec<meeting::cleanup_call> {
  using R = meeting::cleanup_call;
  static constexpr std::string_view name = "CleanupMeetingWavArgs";
  static constexpr std::array fields{field<&R::wav_path>("wavPath", required)};
};

template <>
struct record_spec<meeting::speaker_clips_call> {
  using R = meeting::speaker_clips_call;
  static constexpr std::string_view name = "ExtractSpeakerClipsArgs";
  static constexpr std::array fields{
      field<&R::wav_path>("wavPath", required),
      field<&R::utterances>("utterances", required),
  };
};

template <>
struct record_spec<meeting::meeting_answer_question> {
  using R = meeting::meeting_answer_question;
  static constexpr std::string_view name = "GenerateMeetingAnswerArgs";
  static constexpr std::array fields{
      field<&R::question>("question", required),
      field<&R::meeting_context>("meetingContext", required),
      field<&R::role>("role"),
      field<&R::objective>("objective"),
      field<&R::profession>("profession"),
      field<&R::about_me>("aboutMe"),
  };
};

}  // namespace qbk::common

namespace qbk::meeting {

using nlohmann::json;

void register_meeting_transcription_commands(recorder& r) {
  activity::set_activity_probe(activity::activity_source::processing_count,
                               [&r] { return r.processing_count().load() != 0; });
  r.update_capture_services([&r](meeting::capture_services& services) {
    services.keep_failed_recording = [&r](const std::string& id, const std::filesystem::path& track,
                                        const std::optional<std::filesystem::path>& microphone, const std::string& why) {
      if (auto kept = keep_unfinished_meeting(r.files(), {id, track, microphone, why}); !kept) {
        common::log_line("[meeting_transcription] could not keep the failed recording " + id + ": " +
                         kept.error().describe());
      }
    };
  });

  bridge::register_command<transcribe_meeting_args>(
      "transcribe_meeting", [&r](const bridge::command_call&, transcribe_meeting_args a) -> result<json> {
        auto m = run_meeting_transcription(r, a, default_pipeline_settings());
        if (!m) return fail(m.error());
        return common::to_json_value(*m);
      });

  bridge::register_command<rename_speaker_call>(
      "rename_speaker", [&r](const bridge::command_call&, rename_speaker_call a) -> result<json> {
        if (auto renamed = rename_speaker(r.files(), a.meeting_id, a.speaker_id, a.new_name); !renamed) {
          return fail(renamed.error());
        }
        return nullptr;
      });

  bridge::register_command<cleanup_call>("cleanup_meeting_wav",
                                         [](const bridge::command_call&, cleanup_call a) -> result<json> {
                                           if (auto r = cleanup_meeting_wav(a.wav_path); !r) return fail(r.error());
                                           return nullptr;
                                         });

  bridge::register_command<speaker_clips_call>(
      "extract_speaker_clips", [](const bridge::command_call&, speaker_clips_call a) -> result<json> {
        auto clips = extract_speaker_clips(a.wav_path, a.utterances);
        if (!clips) return fail(clips.error());
        return write_speaker_clips(*clips);
      });

  bridge::register_command<meeting_answer_question>(
      "generate_meeting_answer", [](const bridge::command_call&, meeting_answer_question q) -> result<json> {
        if (auto r = generate_meeting_answer(std::move(q), default_meeting_answer_settings()); !r) return fail(r.error());
        return nullptr;
      });
}

}  // namespace qbk::meeting
