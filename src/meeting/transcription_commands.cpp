// The dispatcher has checked the calling window and the argument values; the
// handlers get them decoded into the records below.
#include "meeting/commands.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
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

// The page's spelling of each key is set by the record_spec further down, for example newName for
// new_name; renaming a member here leaves the page's contract alone.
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

// These specializations sit in the namespace of the primary template and must come before the
// declare calls that use them. Here candidateWavPath alone is not marked required: without it the
// optional stays empty and the system track is uploaded unmerged.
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

// Unlike the records around it, this one describes something sent back to the page, as an element
// of the extract_speaker_clips reply, and its keys are in snake case. Changing them changes what
// the page receives.
template <>
struct record_spec<meeting::speaker_clip> {
  using R = meeting::speaker_clip;
  static constexpr std::string_view name = "SpeakerClip";
  static constexpr std::array fields{field<&R::speaker_id>("speaker_id", required),
                                     field<&R::audio_b64>("audio_b64", required)};
};

// The utterances key appears again in the declaration of extract_speaker_clips, which gives its
// argument type; the two spellings must stay the same.
template <>
struct record_spec<meeting::speaker_clips_call> {
  using R = meeting::speaker_clips_call;
  static constexpr std::string_view name = "ExtractSpeakerClipsArgs";
  static constexpr std::array fields{
      field<&R::wav_path>("wavPath", required),
      field<&R::utterances>("utterances", required),
  };
};

// A question needs only its text and the meeting context; the four keys about the user may be left
// out.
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

// The handlers that need the recorder capture it by reference, so it must outlive the returned
// declarations. Each handler turns a result into JSON: a value where the page needs one, null
// where success is all there is to say.
std::vector<bridge::command_declaration> meeting_transcription_commands(recorder& r) {
  using bridge::command_call;
  using enum bridge::command_kind;
  using enum bridge::window_rule;
  std::vector<bridge::command_declaration> out;
  // Marked as carrying a token because its arguments include the sign-in token.
  out.push_back(bridge::declare<transcribe_meeting_args>(
      bridge::returns<meeting_summary>({.name = "transcribe_meeting", .kind = network_task, .carries_token = true}),
      [&r](const command_call&, transcribe_meeting_args a) -> result<json> {
        // This blocks for the merge, both requests and the save; with the default settings the
        // requests alone may take 600 plus 120 seconds. Settings are asked for anew on each call.
        auto m = run_meeting_transcription(r, a, default_pipeline_settings());
        if (!m) return fail(m.error());
        return common::to_json_value(*m);
      }));
  out.push_back(bridge::declare<rename_speaker_call>(
      {.name = "rename_speaker", .kind = task}, [&r](const command_call&, rename_speaker_call a) -> result<json> {
        return bridge::null_on_success(rename_speaker(r.files(), a.meeting_id, a.speaker_id, a.new_name));
      }));
  // No kind is given, so this command takes the declaration's default, unlike the file work around
  // it that asks for a task.
  out.push_back(bridge::declare<cleanup_call>({.name = "cleanup_meeting_wav"},
                                              [](const command_call&, cleanup_call a) -> result<json> {
                                                return bridge::null_on_success(cleanup_meeting_wav(a.wav_path));
                                              }));
  // Reads a track that may be hours long.
  out.push_back(bridge::declare<speaker_clips_call>(
      bridge::returns<std::vector<speaker_clip>>({.name = "extract_speaker_clips", .kind = task}),
      [](const command_call&, speaker_clips_call a) -> result<json> {
        auto clips = extract_speaker_clips(a.wav_path, a.utterances);
        if (!clips) return fail(clips.error());
        return write_speaker_clips(*clips);
      },
      {{"utterances", bridge::arg_type::utterance_list}}));
  // The reply is null even on success, so the answer's text does not come back through this call's
  // return value. The question is moved, since the handler owns its copy.
  out.push_back(bridge::declare<meeting_answer_question>(
      {.name = "generate_meeting_answer", .rule = any_copilot},
      [&r](const command_call&, meeting_answer_question q) -> result<json> {
        return bridge::null_on_success(
            generate_meeting_answer(r.threads(), std::move(q), default_meeting_answer_settings()));
      }));
  return out;
}

// Links the recorder to the update check and to the capture code. Both callbacks keep a reference
// to it, so it must live as long as either can be called.
void connect_meeting_transcription(recorder& r) {
  // The other half of the counting in transcribe_recording: the probe reports activity while at
  // least one unit is out, so two runs at once stay visible until both have ended.
  activity::set_activity_probe(activity::activity_source::processing_count,
                               [&r] { return r.processing_count().load() != 0; });
  r.update_capture_services([&r](meeting::capture_services& services) {
    // Lets a capture that failed file its recording in the same way as a failed transcription
    // does, with the reason and the microphone track if it has one.
    services.keep_failed_recording = [&r](const std::string& id, const std::filesystem::path& track,
                                        const std::optional<std::filesystem::path>& microphone, const std::string& why) {
      // The callback has no way to report a failure, so it is logged. If the track is still there,
      // the keeping code may also remember the recording and try again when the library is next
      // read.
      if (auto kept = keep_unfinished_meeting(r.files(), {id, track, microphone, why}); !kept) {
        common::log_line("[meeting_transcription] could not keep the failed recording " + id + ": " +
                         kept.error().describe());
      }
    };
  });
}

}  // namespace qbk::meeting
