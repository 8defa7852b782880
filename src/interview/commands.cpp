#include "interview/commands.hpp"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "activity/update_guard.hpp"
#include "bridge/typed_commands.hpp"
#include "common/log.hpp"
#include "interview/ask.hpp"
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

struct stop_assist_call {
  std::optional<std::string> capture_id;
};

struct ask_copilot_call {
  std::string question;
  std::string transcript_window;
  std::optional<std::string> mode;
  std::optional<std::string> meeting_context;
};

}  // namespace
}  // namespace qbk::interview

// The argument records, keys as the command table lists them.
template <>
struct qbk::common::record_spec<qbk::interview::start_assist_call> {
  using R = qbk::interview::start_assist_call;
  static constexpr std::string_view name = "StartInterviewAssistArgs";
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

void register_interview_commands(meeting::recorder& meeting) {
  // The window rules, the arrival and refusal log lines and the worker
  // failure texts are the command table's; these run after them.
  bridge::register_command<start_assist_call>(
      "start_interview_assist", [&meeting](const bridge::command_call&, start_assist_call a) -> result<json> {
        // The copilot page shows the session's events: its window is made
        // (hidden, when nothing showed it yet) before the first can be sent.
        platform::post_to_ui([] {
          if (auto made = shell::ensure_copilot_window(); !made) {
            common::log_line(fmt::format("[interview] copilot window not made: {}", made.error().describe()));
          }
        });
        auto r = start_interview_session(meeting, a.job_description, a.email, a.session_id);
        if (!r) return fail(r.error());
        return json(nullptr);
      });
  bridge::register_command<stop_assist_call>(
      "stop_interview_assist", [&meeting](const bridge::command_call&, stop_assist_call a) -> result<json> {
        auto r = stop_interview_checked(meeting, a.capture_id);
        if (!r) return fail(r.error());
        return interview_stop_result_json(*r);
      });
  bridge::register_command_handler("force_interview_answer", [&meeting](const bridge::command_call&) -> result<json> {
    auto r = start_force_answer(meeting);
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  bridge::register_command<ask_copilot_call>(
      "ask_copilot", [](const bridge::command_call&, ask_copilot_call a) -> result<json> {
        auto r = ask_copilot(a.question, a.transcript_window, a.mode, a.meeting_context);
        if (!r) return fail(r.error());
        return json(nullptr);
      });
  meeting.update_capture_services([&meeting](meeting::capture_services& s) {
    s.stop_interview_on_capture_failure = [&meeting] { stop_interview_on_capture_failure(meeting); };
    // A forced answer looks back over the newest audio, and the listener
    // starts there too (it opens its reader after the capture has begun).
    s.recent_samples_kept = force_window_samples;
  });
  install_live_stream_engine();
  // A screen read during an interview is filed under that interview.
  screen_analysis::set_interview_session_source([] { return current_interview_session_id(); });
  activity::set_activity_probe(activity::activity_source::interview_active, [] { return interview_active.load(); });
}

}  // namespace qbk::interview
