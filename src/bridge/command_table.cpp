#include "bridge/command_table.hpp"

#include <array>
#include <string>

#include "bridge/windows.hpp"

namespace qbk::bridge {
namespace {

using enum arg_type;
using enum command_kind;
using enum window_rule;

// The rows of the modules that still register their handlers by name
// (meeting/, interview/); every other module declares its own
// commands (command_declaration.hpp). Shorthands keep each row on a few
// lines; every field not given takes the default of command_row.
command_row row(std::string_view name, std::vector<arg_spec> args = {}, std::string_view result = "null",
                window_rule rule = main) {
  command_row r;
  r.name = name;
  r.args = std::move(args);
  r.result_ts = result;
  r.rule = rule;
  return r;
}

command_row with_kind(command_row r, command_kind kind) {
  r.kind = kind;
  return r;
}

command_row with_token(command_row r) {
  r.carries_token = true;
  return r;
}

command_row blocking(command_row r, std::string_view failure, std::string_view failure_log = {}) {
  r.kind = blocking_task;
  r.worker_failure = failure;
  r.worker_failure_log = failure_log;
  return r;
}

std::vector<command_row> build_table() {
  std::vector<command_row> t;
  t.reserve(19);

  // Meetings. The meeting library reads and rewrites the whole index (or a
  // whole record): its length grows with the number of meetings, so a
  // worker, never the thread that answers the settings.
  t.push_back(with_kind(row("get_meetings", {},
                            "{ meeting_id: string; title: string; summary: string; summary_error: string | null; "
                            "key_decisions: string[]; action_items: string[]; duration_secs: number; timestamp: string; "
                            "display_time: string; speaker_count: number; language: string[] | null; "
                            "transcription_status?: \"not_transcribed\"; transcription_error?: string | null }[]"),
                        task));
  t.push_back(with_kind(row("get_meeting", {{"meetingId", text}},
                            "{ meeting_id: string; title: string; summary: string; summary_error: string | null; "
                            "key_decisions: string[]; action_items: string[]; transcript: string; "
                            "capture_audio_path: string | null; utterances: Utterance[]; "
                            "speaker_names: Record<string, string>; duration_secs: number; timestamp: string; "
                            "display_time: string; markdown_path: string; language: string[] | null; "
                            "suggested_speaker_names: Record<string, string>; "
                            "transcription_status?: \"not_transcribed\"; transcription_error?: string | null; "
                            "candidate_wav_path?: string | null }"),
                        task));
  t.push_back(with_kind(row("delete_meeting", {{"meetingId", text}}), task));
  t.push_back(with_kind(row("rename_meeting", {{"meetingId", text}, {"newTitle", text}}), task));
  t.push_back(row("open_meeting_file", {{"meetingId", text}}));

  // Meeting capture.
  t.push_back(with_token(blocking(
      row("start_meeting_capture",
          {{"deviceIndex", optional_index}, {"email", text}, {"token", text}, {"interviewSessionId", optional_text}},
          "string"),
      "Capture startup worker failed: {e}")));
  t.push_back(blocking(row("stop_meeting_capture", {{"captureId", optional_text}},
                           "{ meeting_id: string; wav_path: string; duration_secs: number; "
                           "candidate_wav_path: string | null }"),
                       "{e}"));
  t.push_back(row("verify_capture_ready", {{"captureId", text}}));
  t.push_back(row("start_session_mic_recording", {}, "string"));
  t.push_back(row("stop_session_mic_recording", {}, "{ wav_path: string; duration_secs: number }"));

  // Meetings.
  t.push_back(with_token(with_kind(row("transcribe_meeting",
                                       {{"meetingId", text},
                                        {"wavPath", text},
                                        {"durationSecs", number},
                                        {"candidateWavPath", optional_text},
                                        {"email", text},
                                        {"token", text}},
                                       "{ meeting_id: string; title: string; summary: string; "
                                       "summary_error: string | null; key_decisions: string[]; "
                                       "action_items: string[]; transcript: string; "
                                       "capture_audio_path: string | null; utterances: Utterance[]; "
                                       "speaker_names: Record<string, string>; duration_secs: number; "
                                       "timestamp: string; display_time: string; markdown_path: string; "
                                       "language: string[] | null; suggested_speaker_names: Record<string, string> }"),
                                   network_task)));
  t.push_back(with_kind(row("rename_speaker", {{"meetingId", text}, {"speakerId", text}, {"newName", text}}), task));
  t.push_back(row("cleanup_meeting_wav", {{"wavPath", text}}));
  // Reads a track that may be hours long.
  t.push_back(with_kind(row("extract_speaker_clips", {{"wavPath", text}, {"utterances", utterance_list}},
                            "{ speaker_id: number; audio_b64: string }[]"),
                        task));
  t.push_back(row("generate_meeting_answer",
                  {{"question", text},
                   {"meetingContext", text},
                   {"role", optional_text},
                   {"objective", optional_text},
                   {"profession", optional_text},
                   {"aboutMe", optional_text}},
                  "null", any_copilot));

  return t;
}

const std::vector<command_row>& table() {
  static const std::vector<command_row> t = build_table();
  return t;
}

constexpr std::array<std::string_view, 1> labels_main{main_window};
constexpr std::array<std::string_view, 2> labels_main_copilot{main_window, copilot_window};
constexpr std::array<std::string_view, 2> labels_main_tray_menu{main_window, tray_menu_window};
constexpr std::array<std::string_view, 2> labels_main_oauth_hint{main_window, oauth_hint_window};
constexpr std::array<std::string_view, 3> labels_main_copilot_overlay{main_window, copilot_window, overlay_window};

}  // namespace

std::span<const command_row> central_command_rows() { return table(); }

std::span<const std::string_view> window_rule_labels(window_rule rule) {
  switch (rule) {
    case main:
    case main_or_any_copilot:
      return labels_main;
    case main_copilot:
    case main_all_copilots:
      return labels_main_copilot;
    case main_tray_menu:
      return labels_main_tray_menu;
    case main_oauth_hint:
      return labels_main_oauth_hint;
    case main_copilot_overlay:
      return labels_main_copilot_overlay;
    case any_copilot:
      return {};
  }
  return {};
}

}  // namespace qbk::bridge
