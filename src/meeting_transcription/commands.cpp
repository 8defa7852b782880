// The dispatcher has checked the calling window and the argument types; the
// reads here still refuse anything malformed.
#include "meeting_transcription/commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/command_registry.hpp"
#include "meeting_transcription/answers.hpp"
#include "meeting_transcription/clips.hpp"
#include "meeting_transcription/notes.hpp"
#include "meeting_transcription/pipeline.hpp"
#include "activity/update_guard.hpp"

namespace qbk::meeting_transcription {
namespace {

using nlohmann::json;

// Unlike at(), find does not throw, so a missing key or another type becomes an "args" failure
// that names the key. An empty string passes.
result<std::string> text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fail("args", fmt::format("invalid args: missing string {}", key));
  return it->get<std::string>();
}

// A value of another type counts as absent here, where text_arg would fail; callers cannot tell
// the two cases apart.
std::optional<std::string> optional_text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void register_meeting_transcription_commands() {
  // processing_count is a counter, so the probe stays true until the last of several overlapping
  // transcriptions has ended.
  activity::set_activity_probe(activity::activity_source::processing_count, [] { return processing_count().load() != 0; });

  bridge::register_command_handler("transcribe_meeting", [](const bridge::command_call& call) -> result<json> {
    transcribe_meeting_args a;
    // Each key is paired with the field it fills, and the reads go in this order up to the first
    // bad one: with wavPath and token both missing, the error names wavPath.
    for (auto [key, out] : {std::pair{"meetingId", &a.meeting_id}, std::pair{"wavPath", &a.wav_path},
                            std::pair{"email", &a.email}, std::pair{"token", &a.token}}) {
      auto v = text_arg(call.args, key);
      if (!v) return fail(v.error());
      *out = std::move(*v);
    }
    auto d = call.args.find("durationSecs");
    // is_number takes integers as well as fractions, so 90 is accepted and becomes 90.0.
    if (d == call.args.end() || !d->is_number()) return fail("args", "invalid args: missing number durationSecs");
    a.duration_secs = d->get<double>();
    // Without a candidateWavPath of type string the field stays empty and the transcription still
    // runs.
    a.candidate_wav_path = optional_text_arg(call.args, "candidateWavPath");
    auto m = run_meeting_transcription(a, default_pipeline_settings());
    if (!m) return fail(m.error());
    return common::to_json_value(*m);
  });

  // All three texts are read before rename_speaker is called, so a malformed call changes nothing.
  bridge::register_command_handler("rename_speaker", [](const bridge::command_call& call) -> result<json> {
    auto id = text_arg(call.args, "meetingId");
    if (!id) return fail(id.error());
    auto speaker = text_arg(call.args, "speakerId");
    if (!speaker) return fail(speaker.error());
    auto name = text_arg(call.args, "newName");
    if (!name) return fail(name.error());
    if (auto r = rename_speaker(*id, *speaker, *name); !r) return fail(r.error());
    return nullptr;
  });

  // The path goes on exactly as the page sent it; this handler checks only that it is a string.
  bridge::register_command_handler("cleanup_meeting_wav", [](const bridge::command_call& call) -> result<json> {
    auto path = text_arg(call.args, "wavPath");
    if (!path) return fail(path.error());
    if (auto r = cleanup_meeting_wav(*path); !r) return fail(r.error());
    return nullptr;
  });

  bridge::register_command_handler("extract_speaker_clips", [](const bridge::command_call& call) -> result<json> {
    auto path = text_arg(call.args, "wavPath");
    if (!path) return fail(path.error());
    auto it = call.args.find("utterances");
    if (it == call.args.end() || !it->is_array()) return fail("args", "invalid args: missing list utterances");
    std::vector<utterance> turns;
    for (const auto& e : *it) {
      // The whole list is converted before any clip is extracted: one malformed utterance refuses
      // the call, with the reader's reason added to the message. An empty list passes and gives no
      // turns.
      auto u = read_utterance_value(e);
      if (!u) return fail("args", "invalid args `utterances` for command `extract_speaker_clips`: " + u.error().message);
      turns.push_back(std::move(*u));
    }
    auto clips = extract_speaker_clips(*path, turns);
    if (!clips) return fail(clips.error());
    return write_speaker_clips(*clips);
  });

  bridge::register_command_handler("generate_meeting_answer", [](const bridge::command_call& call) -> result<json> {
    meeting_answer_question q;
    auto question = text_arg(call.args, "question");
    if (!question) return fail(question.error());
    auto context = text_arg(call.args, "meetingContext");
    if (!context) return fail(context.error());
    q.question = std::move(*question);
    q.meeting_context = std::move(*context);
    // These four are optional: each that is missing or not a string stays empty, and the question
    // is still asked.
    q.role = optional_text_arg(call.args, "role");
    q.objective = optional_text_arg(call.args, "objective");
    q.profession = optional_text_arg(call.args, "profession");
    q.about_me = optional_text_arg(call.args, "aboutMe");
    // The question is moved into the call, so q must not be read after it. Success answers null:
    // the text of the answer is not part of this command's result.
    if (auto r = generate_meeting_answer(std::move(q), default_meeting_answer_settings()); !r) return fail(r.error());
    return nullptr;
  });
}

}  // namespace qbk::meeting_transcription
