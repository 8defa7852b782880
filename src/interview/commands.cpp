#include "interview/commands.hpp"

#include <optional>
#include <string>

#include "activity/update_guard.hpp"
#include "bridge/command_registry.hpp"
#include "interview/ask.hpp"
#include "interview/force.hpp"
#include "interview/live_gemini.hpp"
#include "interview/session.hpp"
#include "meeting_capture/capture.hpp"
#include "screen_analysis/screen_analysis.hpp"

namespace qbk::interview {
namespace {

using nlohmann::json;

std::optional<std::string> optional_text(const json& args, const char* key) {
  if (auto it = args.find(key); it != args.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::string text(const json& args, const char* key) { return optional_text(args, key).value_or(""); }

}  // namespace

void register_interview_commands() {
  // The window rules, the arrival and refusal log lines and the worker
  // failure texts are the command table's; these run after them.
  bridge::register_command_handler("start_interview_assist", [](const bridge::command_call& call) -> result<json> {
    auto r = start_interview_session(text(call.args, "jobDescription"), text(call.args, "email"),
                                     text(call.args, "sessionId"));
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  bridge::register_command_handler("stop_interview_assist", [](const bridge::command_call& call) -> result<json> {
    auto r = stop_interview_checked(optional_text(call.args, "captureId"));
    if (!r) return fail(r.error());
    return interview_stop_result_json(*r);
  });
  bridge::register_command_handler("force_interview_answer", [](const bridge::command_call&) -> result<json> {
    auto r = start_force_answer();
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  bridge::register_command_handler("ask_copilot", [](const bridge::command_call& call) -> result<json> {
    auto r = ask_copilot(text(call.args, "question"), text(call.args, "transcriptWindow"),
                         optional_text(call.args, "mode"), optional_text(call.args, "meetingContext"));
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  meeting_capture::update_capture_services(
      [](meeting_capture::capture_services& s) { s.stop_interview_on_capture_failure = stop_interview_on_capture_failure; });
  install_gemini_live_engine();
  // A screen analysis names the running interview ("" when none).
  screen_analysis::set_interview_session_source([] { return current_interview_session_id(); });
  activity::set_activity_probe(activity::activity_source::interview_active, [] { return interview_active.load(); });
}

}  // namespace qbk::interview
