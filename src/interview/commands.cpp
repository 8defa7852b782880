/*
 * Turns the front end's interview calls into calls on the assistant, and ties the assistant to the
 * recorder, the screen analysis and the activity probe. The arguments of ask, start and stop are
 * read into a small record whose `record_spec` names the JSON keys; a handler then passes the
 * fields on and turns the outcome into JSON or an error. Handlers and hooks alike hold the
 * assistant by reference and keep no state of their own, so each call sees the assistant as it is
 * at that moment.
 */
#include "interview/commands.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "activity/update_guard.hpp"
#include "bridge/command_declaration.hpp"
#include "common/log.hpp"
#include "interview/assistant.hpp"
#include "interview/force.hpp"
#include "interview/live_stream.hpp"
#include "interview/session.hpp"
#include "meeting/capture.hpp"
#include "platform/ui_thread.hpp"
#include "screen_analysis/screen_analysis.hpp"
#include "shell/shell.hpp"

namespace qbk::interview {
namespace {

struct start_assist_call {
  std::string job_description;
  std::string email;
  std::string session_id;
};

// A stop may come without a capture id; the empty optional goes to `stop_interview_checked` as it
// is, so that method decides what a missing id means.
struct stop_assist_call {
  std::optional<std::string> capture_id;
};

// The question and the transcript window must be given, though either may be an empty string as
// far as this record goes. `mode` and `meeting_context` stay empty optionals when left out, which
// keeps "not given" apart from "given but empty".
struct ask_copilot_call {
  std::string question;
  std::string transcript_window;
  std::optional<std::string> mode;
  std::optional<std::string> meeting_context;
};

}  // namespace
}  // namespace qbk::interview

// The stop's answer, as interview_stop_result_json writes it.
template <>
struct qbk::common::record_spec<qbk::interview::interview_stop_result> {
  using R = qbk::interview::interview_stop_result;
  static constexpr std::string_view name = "InterviewStopResult";
  // The stop handler returns the JSON of `interview_stop_result_json`, so a key changed here has
  // to change there too. The two candidate fields lack the `required` mark, so a reader of the
  // answer must cope without them.
  static constexpr std::array fields{
      field<&R::session_id>("session_id", required),
      field<&R::candidate_wav_path>("candidate_wav_path"),
      field<&R::candidate_duration_secs>("candidate_duration_secs"),
  };
};

// The argument records, keys as the command table lists them.
template <>
struct qbk::common::record_spec<qbk::interview::start_assist_call> {
  using R = qbk::interview::start_assist_call;
  static constexpr std::string_view name = "StartInterviewAssistArgs";
  // The camel-case keys are tied to the members only here: renaming a member leaves the callers
  // alone, while changing a key string breaks them.
  static constexpr std::array fields{
      field<&R::job_description>("jobDescription", required),
      field<&R::email>("email", required),
      field<&R::session_id>("sessionId", required),
  };
};

template <>
struct qbk::common::record_spec<qbk::interview::stop_assist_call> {
  using R = qbk::interview::stop_assist_call;
  static constexpr std::string_view name = "StopInterviewAssistArgs";
  static constexpr std::array fields{field<&R::capture_id>("captureId")};
};

template <>
struct qbk::common::record_spec<qbk::interview::ask_copilot_call> {
  using R = qbk::interview::ask_copilot_call;
  static constexpr std::string_view name = "AskCopilotArgs";
  static constexpr std::array fields{
      field<&R::question>("question", required),
      field<&R::transcript_window>("transcriptWindow", required),
      field<&R::mode>("mode"),
      field<&R::meeting_context>("meetingContext"),
  };
};

namespace qbk::interview {

using nlohmann::json;

// Ask and force name the windows that may call them, the main one or any copilot window; start and
// stop leave that rule at its default. Start and stop are the two marked as blocking tasks.
std::vector<bridge::command_declaration> interview_commands(assistant& a) {
  using enum bridge::command_kind;
  using enum bridge::window_rule;
  return {
      bridge::declare<ask_copilot_call>(
          {.name = "ask_copilot", .rule = main_or_any_copilot},
          [&a](const bridge::command_call&, ask_copilot_call args) -> result<json> {
            return bridge::null_on_success(
                a.ask_copilot(args.question, args.transcript_window, args.mode, args.meeting_context));
          }),
      bridge::declare<start_assist_call>(
          {.name = "start_interview_assist",
           .kind = blocking_task,
           .worker_failure = "Interview startup worker failed: {e}",
           .arrival_log = "[interview] start_interview_assist called, email=",
           .arrival_log_key = "email",
           .refusal_log = "[interview] window access denied: "},
          [&a](const bridge::command_call&, start_assist_call args) -> result<json> {
            // The copilot page shows the session's events: its window is made
            // (hidden, when nothing showed it yet) before the first can be sent.
            platform::post_to_ui([] {
              // A window that can't be made is only logged. The session start below goes ahead
              // either way, and its result alone decides what the command answers.
              if (auto made = shell::ensure_copilot_window(); !made) {
                common::log_line(fmt::format("[interview] copilot window not made: {}", made.error().describe()));
              }
            });
            return bridge::null_on_success(a.start_interview_session(args.job_description, args.email, args.session_id));
          }),
      bridge::declare<stop_assist_call>(
          bridge::returns<interview_stop_result>(
              {.name = "stop_interview_assist", .kind = blocking_task, .worker_failure = "{e}"}),
          [&a](const bridge::command_call&, stop_assist_call args) -> result<json> {
            auto r = a.stop_interview_checked(args.capture_id);
            if (!r) return fail(r.error());
            return interview_stop_result_json(*r);
          }),
      bridge::declare({.name = "force_interview_answer", .rule = main_or_any_copilot},
                      [&a](const bridge::command_call&) -> result<json> {
                        // Null here means that the worker was started, not that an answer exists.
                        // Refusals such as too little audio come back as this command's error;
                        // what goes wrong later reaches the windows as events.
                        return bridge::null_on_success(a.start_force_answer());
                      }),
  };
}

void connect_interview(assistant& a, meeting::recorder& meeting) {
  meeting.update_capture_services([&a](meeting::capture_services& s) {
    // The inner lambda is kept in the capture services and refers to the assistant itself, not to
    // the lambda around it.
    s.stop_interview_on_capture_failure = [&a] { a.stop_interview_on_capture_failure(); };
    // A forced answer looks back over the newest audio, and the listener
    // starts there too (it opens its reader after the capture has begun).
    s.recent_samples_kept = force_window_samples;
  });
  a.set_live_stt_starter(live_stream_starter());
  // A screen read during an interview is filed under that interview.
  screen_analysis::set_interview_session_source([&a] { return a.current_interview_session_id(); });
  // The probe asks the assistant each time it is called, so it reports the state of that moment
  // and not the one at start-up.
  activity::set_activity_probe(activity::activity_source::interview_active, [&a] { return a.interview_active(); });
}

}  // namespace qbk::interview
