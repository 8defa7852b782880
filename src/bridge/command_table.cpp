#include "bridge/command_table.hpp"

#include <array>
#include <string>
#include <unordered_map>

#include "bridge/windows.hpp"

namespace qbk::bridge {
namespace {

using enum arg_type;
using enum command_kind;
using enum window_rule;
using enum refusal_answer;

// Shorthands keep each row on a few lines; every field not given takes the
// default of command_row.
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

command_row with_refusal(command_row r, refusal_answer answer) {
  r.on_refusal = answer;
  return r;
}

command_row blocking(command_row r, std::string_view failure, std::string_view failure_log = {}) {
  r.kind = blocking_task;
  r.worker_failure = failure;
  r.worker_failure_log = failure_log;
  return r;
}

// One week of usage insights as both insight commands answer it (a list of
// them, then the one).
constexpr std::string_view gryft_week_list_type =
    "{ week_start: string; metrics: { avg_words_per_session: number; avg_wpm: number; "
    "daily: { date: string; sessions: number; time_saved_seconds: number; "
    "words: number }[]; hourly_sessions: number[]; "
    "language_counts: Record<string, number>; "
    "speech_intelligence: { clarity: { flesch_kincaid_grade: number; "
    "flesch_reading_ease: number; total_sentences: number; total_syllables: number }; "
    "confidence: { hedging_count: number; hedging_rate_per_100: number; "
    "top_hedges: Record<string, number> }; "
    "filler_words: { breakdown: Record<string, number>; rate_per_100: number; "
    "total: number }; post_processing: { processed_entries: number; "
    "processing_rate: number; raw_entries: number; total_entries: number }; "
    "vocabulary: { richness: number; total_words: number; unique_words: number } }; "
    "style_counts: Record<string, number>; time_saved_seconds: number; "
    "total_duration_seconds: number; total_sessions: number; total_words: number } }[]";
constexpr std::string_view gryft_week_type = gryft_week_list_type.substr(0, gryft_week_list_type.size() - 2);

std::vector<command_row> build_table() {
  std::vector<command_row> t;
  t.reserve(86);

  // Settings, local storage and logging.
  t.push_back(with_token(row("load_config", {},
                              "{ hotkey: string; history_days: number; last_email: string; "
                              "onboarding_complete: boolean; launch_at_startup: boolean; saved_access_token: string; "
                              "saved_refresh_token: string; history: { time: string; display_time: string; "
                              "text: string; language?: string; style?: string; translated?: boolean; app?: string; "
                              "audio_path?: string; transcription_error?: string }[]; dictation_style: string; translate_to_en: boolean; "
                              "processing_enabled: boolean; interview_profile: { about_me: string; resume: string }; "
                              "copilot_layout: string; interview_answer_mode: string; "
                              "interview_answer_language: string; interview_engine: string; "
                              "onboarding_prefs: { role: string | null; enabled_modules: string[]; "
                              "nolt_tone: string; quorvel_apps: string[]; quorvel_autocap: string; "
                              "pravoss_agent: string | null; pravoss_style: string }; onboarding_skipped: boolean; "
                              "google_calendar_access_token: string; google_calendar_refresh_token: string; "
                              "google_calendar_expires_at: number; custom_vocabulary: string[]; "
                              "voice_commands_enabled: boolean; keep_audio: boolean; audio_retention_days: number; "
                              "last_job_description: string; last_company: string; last_project: string; "
                              "stealth_mode: boolean }",
                              main_all_copilots)));
  t.push_back(with_token(row("save_config", {{"config", config_record}})));
  t.push_back(row("get_history", {},
                  "{ time: string; display_time: string; text: string; language?: string; style?: string; "
                  "translated?: boolean; app?: string; audio_path?: string; transcription_error?: string }[]"));
  t.push_back(row("append_history", {{"text", text},
                                     {"language", optional_text},
                                     {"style", optional_text},
                                     {"translated", optional_boolean},
                                     {"app", optional_text},
                                     {"audioPath", optional_text}}));
  t.push_back(with_token(row("save_session", {{"accessToken", text}, {"refreshToken", text}, {"email", text}})));
  t.push_back(row("has_saved_session", {}, "boolean", main_tray_menu));
  t.push_back(row("get_stealth_mode", {}, "boolean"));
  t.push_back(row("set_stealth_mode", {{"enabled", boolean}}));
  t.push_back(row("get_interview_engine", {}, "string", main_copilot));
  t.push_back(row("set_interview_engine", {{"engine", text}}, "null", main_copilot));
  t.push_back(row("get_interview_answer_mode", {}, "string", main_all_copilots));
  t.push_back(row("set_interview_answer_mode", {{"mode", text}}, "null", main_copilot));
  t.push_back(row("get_interview_answer_language", {}, "string", main_all_copilots));
  t.push_back(row("set_interview_answer_language", {{"language", text}}, "null", main_copilot));
  t.push_back(row("get_interview_profile", {}, "{ about_me: string; resume: string }"));
  t.push_back(row("save_interview_profile", {{"aboutMe", text}, {"resume", text}}));
  t.push_back(row("load_startup_preferences", {},
                  "{ onboarding_complete: boolean; onboarding_skipped: boolean; translate_to_en: boolean; "
                  "processing_enabled: boolean; custom_vocabulary: string[]; voice_commands_enabled: boolean; "
                  "keep_audio: boolean }"));
  // The meeting library reads and rewrites the whole index (or a whole
  // record): its length grows with the number of meetings, so a worker, never
  // the thread that answers the settings.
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
  t.push_back(row("open_dictation_audio", {{"audioPath", text}}));
  // The pages' own log line never fails: a refused window only leaves the
  // guard's line behind.
  t.push_back(with_refusal(row("frontend_log", {{"message", text}}), null_value));

  // Application shell.
  t.push_back(row("get_platform_capabilities", {},
                  "{ os: string; system_audio: boolean; stealth_mode: boolean; default_dictation_hotkey: string; "
                  "answer_hotkey: string; capture_exclusion: boolean }",
                  main_copilot_overlay));
  t.push_back(row("retry_credential_storage"));
  t.push_back(row("calendar_connection_status", {}, "{ connected: boolean }"));
  t.push_back(with_refusal(row("is_meeting_capturing_cmd", {}, "boolean"), false_value));
  t.push_back(row("begin_update_install"));
  t.push_back(row("end_update_install"));
  t.push_back(row("get_capture_activity", {}, "boolean"));
  t.push_back(row("get_permission_status", {},
                  "{ microphone: \"not_determined\" | \"not_required\"; screen: \"not_determined\" | \"not_required\"; "
                  "accessibility: \"not_determined\" | \"not_required\" }"));
  t.push_back(with_kind(row("request_permission", {{"kind", text}}), task));
  t.push_back(row("set_tray_update_status", {{"status", tray_update_status}}));
  t.push_back(row("resize_main_window", {{"state", text}, {"width", number}, {"height", number}}));

  // Audio capture and dictation.
  t.push_back(row("set_hotkey", {{"key", text}}));
  t.push_back(row("get_hotkey", {}, "string"));
  t.push_back(with_refusal(row("check_hotkey_conflict", {{"key", text}}, "string | null"), null_value));
  t.push_back(row("trigger_hotkey_self_heal"));
  t.push_back(with_refusal(row("notify_overlay", {{"state", text}}), null_value));
  // run: the page's tag of one dictation, so that a failing dictation aborts
  // only its own recording.
  t.push_back(blocking(row("start_recording", {{"deviceIndex", optional_index}, {"run", optional_text}}),
                       "Microphone startup task failed: {e}"));
  t.push_back(row("stop_recording", {}, "number[]"));
  t.push_back(row("abort_recording", {{"run", optional_text}}));
  t.push_back(with_token(with_kind(row("stop_and_transcribe",
                                       {{"email", text},
                                        {"token", text},
                                        {"style", optional_text},
                                        {"translateToEn", optional_boolean},
                                        {"customVocabulary", optional_text_list},
                                        {"voiceCommands", optional_boolean},
                                        {"keepAudio", optional_boolean}},
                                       "{ text: string; language: string | null; audio_path: string | null }"),
                                   network_task)));
  t.push_back(with_token(with_kind(row("transcribe", {{"wavBytes", byte_list}, {"email", text}, {"token", text}},
                                       "{ text: string; language: string | null; audio_path: string | null }",
                                       main_or_any_copilot),
                                   network_task)));
  // A failed dictation of the history (its stamp) transcribed again from its kept recording.
  t.push_back(with_token(with_kind(row("retranscribe_dictation", {{"time", text}, {"email", text}, {"token", text}},
                                       "{ time: string; display_time: string; text: string; language?: string; "
                                       "style?: string; translated?: boolean; app?: string; audio_path?: string; "
                                       "transcription_error?: string }"),
                                   network_task)));
  t.push_back(row("list_audio_devices", {}, "{ name: string; index: number }[]"));
  t.push_back(row("list_output_devices", {}, "{ name: string; index: number }[]"));
  t.push_back(row("check_mic_permission"));
  t.push_back(row("open_privacy_settings"));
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

  t.push_back(row("list_monitors", {},
                  "{ id: number; name: string; width: number; height: number; is_primary: boolean }[]",
                  any_copilot));
  // Up to 45 s on the network (and 180 s per request below): a worker of
  // their own, never the quick commands' one thread.
  t.push_back(with_kind(with_token(row("capture_and_analyze_screen",
                                       {{"monitorId", count32}, {"email", text}, {"token", text}, {"prompt", optional_text}},
                                       "string", any_copilot)),
                        network_task));
  t.push_back(row("show_copilot_window"));
  t.push_back(row("hide_copilot_window", {}, "null", main_or_any_copilot));
  t.push_back(with_kind(row("spawn_copilot_clone", {{"theme", optional_text}}, "string", any_copilot), task));
  t.push_back(with_kind(row("close_copilot_clone", {{"label", text}}, "null", any_copilot), task));
  t.push_back(row("open_meeting_copilot",
                  {{"meetingContext", text},
                   {"role", optional_text},
                   {"profession", optional_text},
                   {"aboutMe", optional_text}}));
  t.push_back(with_kind(with_token(row("analyze_interview_session",
                             {{"interviewerWavPath", text},
                              {"candidateWavPath", text},
                              {"role", text},
                              {"jobDescription", text},
                              {"aboutMe", text},
                              {"resume", text},
                              {"mode", text},
                              {"email", text},
                              {"token", text},
                              {"sessionId", text}},
                             "unknown")),
                        network_task));
  t.push_back(row("show_oauth_hint_window"));
  t.push_back(row("hide_oauth_hint_window", {}, "null", main_oauth_hint));

  // Sign-in and calendar.
  t.push_back(with_kind(row("connect_calendar"), network_task));
  t.push_back(row("disconnect_calendar"));
  t.push_back(with_kind(row("fetch_calendar_events", {{"maxResults", optional_count32}},
                            "{ id: string; title: string; start: string; end: string; all_day: boolean; "
                            "hangout_link: string | null; location: string | null }[]"),
                        network_task));
  t.push_back(with_kind(row("start_oauth_loopback", {}, "{ port: number; state: string }"), task));
  t.push_back(with_kind(row("cancel_oauth_loopback", {}, "null", main_oauth_hint), task));
  t.push_back(with_kind(row("open_oauth_authorize_url", {{"url", text}}), task));

  // Usage insights.
  t.push_back(with_refusal(row("get_gryft_history", {{"weeks", optional_count32}}, gryft_week_list_type),
                           empty_list));
  t.push_back(with_refusal(row("compute_gryft_snapshot", {}, gryft_week_type),
                           empty_object));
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
