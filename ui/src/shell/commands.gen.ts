// Generated from the modules' command declarations (src/app/modules.cpp).
// Do not edit: rebuild with `cmake --build build --target command_types`.

export type TrayUpdateStatus =
  | "checking"
  | "available"
  | "up_to_date"
  | "unavailable"
  | "error"
  | "downloading"
  | "ready";

export interface Utterance {
  speaker: number;
  text: string;
  start: number;
  end: number;
}

/** Argument object of each command (camelCase keys). */
export interface CommandArgs {
  /** immediate; windows: main or any copilot window */
  load_config: Record<string, never>;
  /** immediate; windows: main */
  save_config: {
    config: Record<string, unknown>;
  };
  /** immediate; windows: main */
  get_history: Record<string, never>;
  /** immediate; windows: main */
  append_history: {
    text: string;
    language?: string | null;
    style?: string | null;
    translated?: boolean | null;
    app?: string | null;
    audioPath?: string | null;
    recording?: string | null;
  };
  /** immediate; windows: main */
  save_session: {
    accessToken: string;
    refreshToken: string;
    email: string;
  };
  /** immediate; windows: main, tray_menu */
  has_saved_session: Record<string, never>;
  /** immediate; windows: main */
  get_stealth_mode: Record<string, never>;
  /** immediate; windows: main */
  set_stealth_mode: {
    enabled: boolean;
  };
  /** immediate; windows: main, copilot */
  get_interview_engine: Record<string, never>;
  /** immediate; windows: main, copilot */
  set_interview_engine: {
    engine: string;
  };
  /** immediate; windows: main or any copilot window */
  get_interview_answer_mode: Record<string, never>;
  /** immediate; windows: main, copilot */
  set_interview_answer_mode: {
    mode: string;
  };
  /** immediate; windows: main or any copilot window */
  get_interview_answer_language: Record<string, never>;
  /** immediate; windows: main, copilot */
  set_interview_answer_language: {
    language: string;
  };
  /** immediate; windows: main */
  get_interview_profile: Record<string, never>;
  /** immediate; windows: main */
  save_interview_profile: {
    aboutMe: string;
    resume: string;
  };
  /** immediate; windows: main */
  load_startup_preferences: Record<string, never>;
  /** task; windows: main */
  get_meetings: Record<string, never>;
  /** task; windows: main */
  get_meeting: {
    meetingId: string;
  };
  /** task; windows: main */
  delete_meeting: {
    meetingId: string;
  };
  /** task; windows: main */
  rename_meeting: {
    meetingId: string;
    newTitle: string;
  };
  /** immediate; windows: main */
  open_meeting_file: {
    meetingId: string;
  };
  /** immediate; windows: main */
  open_dictation_audio: {
    audioPath: string;
  };
  /** immediate; windows: main */
  frontend_log: {
    message: string;
  };
  /** immediate; windows: main */
  restore_foreground_window: Record<string, never>;
  /** immediate; windows: main, copilot, overlay */
  get_platform_capabilities: Record<string, never>;
  /** immediate; windows: main */
  retry_credential_storage: Record<string, never>;
  /** immediate; windows: main */
  calendar_connection_status: Record<string, never>;
  /** immediate; windows: main */
  is_meeting_capturing_cmd: Record<string, never>;
  /** immediate; windows: main */
  begin_update_install: Record<string, never>;
  /** immediate; windows: main */
  end_update_install: Record<string, never>;
  /** immediate; windows: main */
  get_capture_activity: Record<string, never>;
  /** immediate; windows: main */
  get_permission_status: Record<string, never>;
  /** task; windows: main */
  request_permission: {
    kind: string;
  };
  /** immediate; windows: main */
  set_tray_update_status: {
    status: TrayUpdateStatus;
  };
  /** immediate; windows: main */
  resize_main_window: {
    state: string;
    width: number;
    height: number;
  };
  /** immediate; windows: main */
  set_hotkey: {
    key: string;
  };
  /** immediate; windows: main */
  get_hotkey: Record<string, never>;
  /** immediate; windows: main */
  check_hotkey_conflict: {
    key: string;
  };
  /** immediate; windows: main */
  trigger_hotkey_self_heal: Record<string, never>;
  /** immediate; windows: main */
  get_last_foreground_app: Record<string, never>;
  /** immediate; windows: main */
  notify_overlay: {
    state: string;
  };
  /** blocking; windows: main */
  start_recording: {
    deviceIndex?: number | null;
    run?: string | null;
  };
  /** immediate; windows: main */
  stop_recording: Record<string, never>;
  /** immediate; windows: main */
  abort_recording: {
    run?: string | null;
  };
  /** network task; windows: main */
  stop_and_transcribe: {
    email: string;
    token: string;
    style?: string | null;
    translateToEn?: boolean | null;
    customVocabulary?: string[] | null;
    voiceCommands?: boolean | null;
    keepAudio?: boolean | null;
  };
  /** network task; windows: main or any copilot window */
  transcribe: {
    wavBytes: number[];
    email: string;
    token: string;
  };
  /** network task; windows: main */
  retranscribe_dictation: {
    time: string;
    email: string;
    token: string;
  };
  /** blocking; windows: main */
  paste_text: {
    text: string;
  };
  /** blocking; windows: main */
  send_undo_keystroke: Record<string, never>;
  /** immediate; windows: main */
  list_audio_devices: Record<string, never>;
  /** immediate; windows: main */
  list_output_devices: Record<string, never>;
  /** immediate; windows: main */
  check_mic_permission: Record<string, never>;
  /** immediate; windows: main */
  open_privacy_settings: Record<string, never>;
  /** blocking; windows: main */
  start_meeting_capture: {
    deviceIndex?: number | null;
    email: string;
    token: string;
    interviewSessionId?: string | null;
  };
  /** blocking; windows: main */
  stop_meeting_capture: {
    captureId?: string | null;
  };
  /** immediate; windows: main */
  verify_capture_ready: {
    captureId: string;
  };
  /** immediate; windows: main */
  start_session_mic_recording: Record<string, never>;
  /** immediate; windows: main */
  stop_session_mic_recording: Record<string, never>;
  /** network task; windows: main */
  transcribe_meeting: {
    meetingId: string;
    wavPath: string;
    durationSecs: number;
    candidateWavPath?: string | null;
    email: string;
    token: string;
  };
  /** task; windows: main */
  rename_speaker: {
    meetingId: string;
    speakerId: string;
    newName: string;
  };
  /** immediate; windows: main */
  cleanup_meeting_wav: {
    wavPath: string;
  };
  /** task; windows: main */
  extract_speaker_clips: {
    wavPath: string;
    utterances: Utterance[];
  };
  /** immediate; windows: any copilot window */
  generate_meeting_answer: {
    question: string;
    meetingContext: string;
    role?: string | null;
    objective?: string | null;
    profession?: string | null;
    aboutMe?: string | null;
  };
  /** immediate; windows: main or any copilot window */
  ask_copilot: {
    question: string;
    transcriptWindow: string;
    mode?: string | null;
    meetingContext?: string | null;
  };
  /** immediate; windows: any copilot window */
  list_monitors: Record<string, never>;
  /** network task; windows: any copilot window */
  capture_and_analyze_screen: {
    monitorId: number;
    email: string;
    token: string;
    prompt?: string | null;
  };
  /** immediate; windows: main */
  show_copilot_window: Record<string, never>;
  /** immediate; windows: main or any copilot window */
  hide_copilot_window: Record<string, never>;
  /** task; windows: any copilot window */
  spawn_copilot_clone: {
    theme?: string | null;
  };
  /** task; windows: any copilot window */
  close_copilot_clone: {
    label: string;
  };
  /** immediate; windows: main */
  open_meeting_copilot: {
    meetingContext: string;
    role?: string | null;
    profession?: string | null;
    aboutMe?: string | null;
  };
  /** blocking; windows: main */
  start_interview_assist: {
    jobDescription: string;
    email: string;
    sessionId: string;
  };
  /** blocking; windows: main */
  stop_interview_assist: {
    captureId?: string | null;
  };
  /** immediate; windows: main or any copilot window */
  force_interview_answer: Record<string, never>;
  /** network task; windows: main */
  analyze_interview_session: {
    interviewerWavPath: string;
    candidateWavPath: string;
    role: string;
    jobDescription: string;
    aboutMe: string;
    resume: string;
    mode: string;
    email: string;
    token: string;
    sessionId: string;
  };
  /** immediate; windows: main */
  show_oauth_hint_window: Record<string, never>;
  /** immediate; windows: main, oauth_hint */
  hide_oauth_hint_window: Record<string, never>;
  /** network task; windows: main */
  connect_calendar: Record<string, never>;
  /** immediate; windows: main */
  disconnect_calendar: Record<string, never>;
  /** network task; windows: main */
  fetch_calendar_events: {
    maxResults?: number | null;
  };
  /** task; windows: main */
  start_oauth_loopback: Record<string, never>;
  /** task; windows: main, oauth_hint */
  cancel_oauth_loopback: Record<string, never>;
  /** task; windows: main */
  open_oauth_authorize_url: {
    url: string;
  };
  /** immediate; windows: main */
  get_gryft_history: {
    weeks?: number | null;
  };
  /** immediate; windows: main */
  compute_gryft_snapshot: Record<string, never>;
  /** ui; windows: main or any copilot window */
  "plugin:window|start_dragging": Record<string, never>;
  /** ui; windows: main or any copilot window */
  "plugin:window|set_position": {
    x: number;
    y: number;
  };
  /** ui; windows: any copilot window */
  "plugin:window|set_size": {
    width: number;
    height: number;
  };
  /** ui; windows: main or any copilot window */
  "plugin:window|show": Record<string, never>;
  /** ui; windows: main or any copilot window */
  "plugin:window|hide": Record<string, never>;
  /** ui; windows: main or any copilot window */
  "plugin:window|minimize": Record<string, never>;
  /** ui; windows: main */
  "plugin:window|maximize": Record<string, never>;
  /** ui; windows: main or any copilot window */
  "plugin:window|unmaximize": Record<string, never>;
  /** ui; windows: main */
  "plugin:window|toggle_maximize": Record<string, never>;
  /** ui; windows: main */
  "plugin:window|set_focus": Record<string, never>;
  /** ui; windows: main */
  "plugin:window|unminimize": Record<string, never>;
  /** ui; windows: main */
  "plugin:window|set_theme": {
    theme?: string | null;
  };
  /** ui; windows: main */
  "plugin:window|set_background_color": {
    color: string;
  };
  /** ui; windows: any copilot window */
  "plugin:window|close": Record<string, never>;
  /** ui; windows: any copilot window */
  "plugin:window|destroy": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_maximized": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_minimized": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_visible": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_focused": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_decorated": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_resizable": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_fullscreen": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|inner_size": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|outer_size": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|inner_position": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|outer_position": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|scale_factor": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|title": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|current_monitor": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|primary_monitor": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|available_monitors": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|cursor_position": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|theme": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|is_always_on_top": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:window|internal_toggle_maximize": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:app|version": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:app|name": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:app|identifier": Record<string, never>;
  /** ui; windows: main */
  "plugin:app|startup_timing": {
    navigation_start: number;
    first_contentful_paint: number;
  };
  /** ui; windows: main */
  "plugin:autostart|enable": Record<string, never>;
  /** ui; windows: main */
  "plugin:autostart|disable": Record<string, never>;
  /** ui; windows: main */
  "plugin:autostart|is_enabled": Record<string, never>;
  /** ui; windows: main */
  "plugin:opener|open_url": {
    url: string;
  };
  /** ui; windows: main */
  "plugin:opener|reveal_item_in_dir": {
    path: string;
  };
  /** ui; windows: main */
  "plugin:process|exit": {
    code?: number | null;
  };
  /** ui; windows: main */
  "plugin:process|restart": Record<string, never>;
  /** ui; windows: every window */
  "plugin:event|listen": Record<string, never>;
  /** ui; windows: every window */
  "plugin:event|unlisten": Record<string, never>;
  /** ui; windows: main, any copilot window, overlay */
  "plugin:event|emit": {
    event: string;
    payload?: unknown;
  };
  /** ui; windows: main, any copilot window, overlay */
  "plugin:event|emit_to": {
    target: string;
    event: string;
    payload?: unknown;
  };
  /** ui; windows: main */
  "plugin:updater|check": Record<string, never>;
  /** ui; windows: main */
  "plugin:updater|download": Record<string, never>;
  /** ui; windows: main */
  "plugin:updater|install": Record<string, never>;
  /** ui; windows: main */
  "plugin:updater|download_and_install": Record<string, never>;
  /** immediate; windows: main */
  discard_dictation_recording: {
    recording: string;
  };
}

/** Success value of each command (snake_case keys). */
export interface CommandResults {
  load_config: { hotkey: string; history_days: number; last_email: string; onboarding_complete: boolean; launch_at_startup: boolean; saved_access_token: string; saved_refresh_token: string; history: { time: string; display_time: string; text: string; language?: string; style?: string; translated?: boolean; app?: string; audio_path?: string; transcription_error?: string }[]; dictation_style: string; translate_to_en: boolean; processing_enabled: boolean; interview_profile: { about_me: string; resume: string }; copilot_layout: string; interview_answer_mode: string; interview_answer_language: string; interview_engine: string; onboarding_prefs: { role: string | null; enabled_modules: string[]; nolt_tone: string; quorvel_apps: string[]; quorvel_autocap: string; pravoss_agent: string | null; pravoss_style: string }; onboarding_skipped: boolean; google_calendar_access_token: string; google_calendar_refresh_token: string; google_calendar_expires_at: number; custom_vocabulary: string[]; voice_commands_enabled: boolean; keep_audio: boolean; audio_retention_days: number; last_job_description: string; last_company: string; last_project: string; stealth_mode: boolean };
  save_config: null;
  get_history: { time: string; display_time: string; text: string; language?: string; style?: string; translated?: boolean; app?: string; audio_path?: string; transcription_error?: string }[];
  append_history: null;
  save_session: null;
  has_saved_session: boolean;
  get_stealth_mode: boolean;
  set_stealth_mode: null;
  get_interview_engine: string;
  set_interview_engine: null;
  get_interview_answer_mode: string;
  set_interview_answer_mode: null;
  get_interview_answer_language: string;
  set_interview_answer_language: null;
  get_interview_profile: { about_me: string; resume: string };
  save_interview_profile: null;
  load_startup_preferences: { onboarding_complete: boolean; onboarding_skipped: boolean; translate_to_en: boolean; processing_enabled: boolean; custom_vocabulary: string[]; voice_commands_enabled: boolean; keep_audio: boolean };
  get_meetings: { meeting_id: string; title: string; summary: string; summary_error: string | null; key_decisions: string[]; action_items: string[]; duration_secs: number; timestamp: string; display_time: string; speaker_count: number; language: string[] | null; transcription_status?: string; transcription_error?: string }[];
  get_meeting: { meeting_id: string; title: string; summary: string; summary_error: string | null; key_decisions: string[]; action_items: string[]; transcript: string; capture_audio_path: string | null; utterances: { speaker: number; text: string; start: number; end: number }[]; speaker_names: Record<string, string>; duration_secs: number; timestamp: string; display_time: string; markdown_path: string; language: string[] | null; suggested_speaker_names: Record<string, string>; transcription_status?: string; transcription_error?: string; candidate_wav_path?: string };
  delete_meeting: null;
  rename_meeting: null;
  open_meeting_file: null;
  open_dictation_audio: null;
  frontend_log: null;
  restore_foreground_window: null;
  get_platform_capabilities: { os: string; system_audio: boolean; stealth_mode: boolean; default_dictation_hotkey: string; answer_hotkey: string; capture_exclusion: boolean };
  retry_credential_storage: null;
  calendar_connection_status: { connected: boolean };
  is_meeting_capturing_cmd: boolean;
  begin_update_install: null;
  end_update_install: null;
  get_capture_activity: boolean;
  get_permission_status: { microphone: "not_determined" | "not_required"; screen: "not_determined" | "not_required"; accessibility: "not_determined" | "not_required" };
  request_permission: null;
  set_tray_update_status: null;
  resize_main_window: null;
  set_hotkey: null;
  get_hotkey: string;
  check_hotkey_conflict: string | null;
  trigger_hotkey_self_heal: null;
  get_last_foreground_app: string | null;
  notify_overlay: null;
  start_recording: null;
  stop_recording: number[];
  abort_recording: null;
  stop_and_transcribe: { text: string; language: string | null; audio_path?: string; recording?: string };
  transcribe: { text: string; language: string | null; audio_path?: string; recording?: string };
  retranscribe_dictation: { time: string; display_time: string; text: string; language?: string; style?: string; translated?: boolean; app?: string; audio_path?: string; transcription_error?: string };
  paste_text: null;
  send_undo_keystroke: null;
  list_audio_devices: { name: string; index: number }[];
  list_output_devices: { name: string; index: number }[];
  check_mic_permission: null;
  open_privacy_settings: null;
  start_meeting_capture: string;
  stop_meeting_capture: { meeting_id: string; wav_path: string; duration_secs: number; candidate_wav_path: string | null };
  verify_capture_ready: null;
  start_session_mic_recording: string;
  stop_session_mic_recording: { wav_path: string; duration_secs: number };
  transcribe_meeting: { meeting_id: string; title: string; summary: string; summary_error: string | null; key_decisions: string[]; action_items: string[]; transcript: string; capture_audio_path: string | null; utterances: { speaker: number; text: string; start: number; end: number }[]; speaker_names: Record<string, string>; duration_secs: number; timestamp: string; display_time: string; markdown_path: string; language: string[] | null; suggested_speaker_names: Record<string, string>; transcription_status?: string; transcription_error?: string; candidate_wav_path?: string };
  rename_speaker: null;
  cleanup_meeting_wav: null;
  extract_speaker_clips: { speaker_id: number; audio_b64: string }[];
  generate_meeting_answer: null;
  ask_copilot: null;
  list_monitors: { id: number; name: string; width: number; height: number; is_primary: boolean }[];
  capture_and_analyze_screen: string;
  show_copilot_window: null;
  hide_copilot_window: null;
  spawn_copilot_clone: string;
  close_copilot_clone: null;
  open_meeting_copilot: null;
  start_interview_assist: null;
  stop_interview_assist: { session_id: string; candidate_wav_path: string | null; candidate_duration_secs: number | null };
  force_interview_answer: null;
  analyze_interview_session: unknown;
  show_oauth_hint_window: null;
  hide_oauth_hint_window: null;
  connect_calendar: null;
  disconnect_calendar: null;
  fetch_calendar_events: { id: string; title: string; start: string; end: string; all_day: boolean; hangout_link: string | null; location: string | null }[];
  start_oauth_loopback: { port: number; state: string };
  cancel_oauth_loopback: null;
  open_oauth_authorize_url: null;
  get_gryft_history: { week_start: string; metrics: { avg_words_per_session: number; avg_wpm: number; daily: { date: string; sessions: number; time_saved_seconds: number; words: number }[]; hourly_sessions: number[]; language_counts: Record<string, number>; speech_intelligence: { clarity: { flesch_kincaid_grade: number; flesch_reading_ease: number; total_sentences: number; total_syllables: number }; confidence: { hedging_count: number; hedging_rate_per_100: number; top_hedges: Record<string, number> }; filler_words: { breakdown: Record<string, number>; rate_per_100: number; total: number }; post_processing: { processed_entries: number; processing_rate: number; raw_entries: number; total_entries: number }; vocabulary: { richness: number; total_words: number; unique_words: number } }; style_counts: Record<string, number>; time_saved_seconds: number; total_duration_seconds: number; total_sessions: number; total_words: number } }[];
  compute_gryft_snapshot: { week_start: string; metrics: { avg_words_per_session: number; avg_wpm: number; daily: { date: string; sessions: number; time_saved_seconds: number; words: number }[]; hourly_sessions: number[]; language_counts: Record<string, number>; speech_intelligence: { clarity: { flesch_kincaid_grade: number; flesch_reading_ease: number; total_sentences: number; total_syllables: number }; confidence: { hedging_count: number; hedging_rate_per_100: number; top_hedges: Record<string, number> }; filler_words: { breakdown: Record<string, number>; rate_per_100: number; total: number }; post_processing: { processed_entries: number; processing_rate: number; raw_entries: number; total_entries: number }; vocabulary: { richness: number; total_words: number; unique_words: number } }; style_counts: Record<string, number>; time_saved_seconds: number; total_duration_seconds: number; total_sessions: number; total_words: number } };
  "plugin:window|start_dragging": null;
  "plugin:window|set_position": null;
  "plugin:window|set_size": null;
  "plugin:window|show": null;
  "plugin:window|hide": null;
  "plugin:window|minimize": null;
  "plugin:window|maximize": null;
  "plugin:window|unmaximize": null;
  "plugin:window|toggle_maximize": null;
  "plugin:window|set_focus": null;
  "plugin:window|unminimize": null;
  "plugin:window|set_theme": null;
  "plugin:window|set_background_color": null;
  "plugin:window|close": null;
  "plugin:window|destroy": null;
  "plugin:window|is_maximized": boolean;
  "plugin:window|is_minimized": boolean;
  "plugin:window|is_visible": boolean;
  "plugin:window|is_focused": boolean;
  "plugin:window|is_decorated": boolean;
  "plugin:window|is_resizable": boolean;
  "plugin:window|is_fullscreen": boolean;
  "plugin:window|inner_size": { width: number; height: number };
  "plugin:window|outer_size": { width: number; height: number };
  "plugin:window|inner_position": { x: number; y: number };
  "plugin:window|outer_position": { x: number; y: number };
  "plugin:window|scale_factor": number;
  "plugin:window|title": string;
  "plugin:window|current_monitor": { position: { x: number; y: number }; size: { width: number; height: number }; work_area: { position: { x: number; y: number }; size: { width: number; height: number } }; scale_factor: number; primary: boolean } | null;
  "plugin:window|primary_monitor": { position: { x: number; y: number }; size: { width: number; height: number }; work_area: { position: { x: number; y: number }; size: { width: number; height: number } }; scale_factor: number; primary: boolean } | null;
  "plugin:window|available_monitors": { position: { x: number; y: number }; size: { width: number; height: number }; work_area: { position: { x: number; y: number }; size: { width: number; height: number } }; scale_factor: number; primary: boolean }[];
  "plugin:window|cursor_position": { x: number; y: number };
  "plugin:window|theme": null;
  "plugin:window|is_always_on_top": boolean;
  "plugin:window|internal_toggle_maximize": null;
  "plugin:app|version": string;
  "plugin:app|name": string;
  "plugin:app|identifier": string;
  "plugin:app|startup_timing": null;
  "plugin:autostart|enable": null;
  "plugin:autostart|disable": null;
  "plugin:autostart|is_enabled": boolean;
  "plugin:opener|open_url": null;
  "plugin:opener|reveal_item_in_dir": null;
  "plugin:process|exit": null;
  "plugin:process|restart": null;
  "plugin:event|listen": null;
  "plugin:event|unlisten": null;
  "plugin:event|emit": null;
  "plugin:event|emit_to": null;
  "plugin:updater|check": { available: boolean; unavailable?: string; current_version?: string; version?: string; date?: string | null; body?: string | null } | null;
  "plugin:updater|download": null;
  "plugin:updater|install": null;
  "plugin:updater|download_and_install": null;
  discard_dictation_recording: null;
}

/** Payload of each event the pages hear (native events first, then those pages relay). */
export interface EventPayloads {
  /** native; every window */
  "recording-started": null;
  /** native; every window */
  "recording-stopped": null;
  /** native; every window */
  "overlay-state": string;
  /** native; every window */
  "overlay-volume": number | null;
  /** native; every window */
  "meeting-volume": number | null;
  /** native; every window */
  "capture-error": { capture_id: string; code: string; message: string };
  /** native; every window */
  "meeting-transcript-chunk": { speaker: number; text: string };
  /** native; every window */
  "meeting-speakers": { detected: number[]; active: number[] };
  /** native; every window */
  "meeting-copilot-init": { aboutMe: string; meetingContext: string; profession: string; role: string; transcript: { speaker: number; text: string }[] };
  /** native; every window */
  "meeting-copilot-answer-start": null;
  /** native; every window */
  "meeting-copilot-answer-chunk": string;
  /** native; every window */
  "meeting-copilot-answer-error": string;
  /** native; every window */
  "meeting-copilot-answer-done": null;
  /** native; every window */
  "interview-ask-start": { question: string };
  /** native; every window */
  "interview-ask-chunk": string;
  /** native; every window */
  "interview-ask-error": string;
  /** native; every window */
  "interview-ask-cut-off": string;
  /** native; every window */
  "interview-ask-done": null;
  /** native; every window */
  "interview-session-expired": null;
  /** native; every window */
  "interview-concepts-update": { concepts: { bullets: string[]; definition: string; term: string }[]; suggestedQuestions: string[] };
  /** native; every window */
  "interview-session-started": null;
  /** native; every window */
  "interview-status": "listening" | "transcribing" | "thinking" | "ready";
  /** native; every window */
  "interview-transcript-chunk": string;
  /** native; every window */
  "interview-clarification-detected": string;
  /** native; every window */
  "interview-question-detected": string;
  /** native; every window */
  "interview-answer-start": null;
  /** native; every window */
  "interview-answer-chunk": string;
  /** native; every window */
  "interview-answer-cut-off": string;
  /** native; every window */
  "interview-answer-done": null;
  /** native; every window */
  "oauth-callback": { code: string };
  /** native; window main only */
  "oauth-error": { message: string };
  /** native; window main only */
  "oauth-cancelled": null;
  /** native; window main only */
  "oauth-timeout": null;
  /** native; every window */
  "tray-navigate": "nolt" | "quorvel" | "settings";
  /** native; every window */
  "tray-check-updates": null;
  /** native; the calling window */
  "updater-download-progress": { event: "Started"; data: { contentLength?: number } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };
  /** native; the calling window */
  "qbk://resize": { width: number; height: number };
  /** relayed by pages; every window */
  "theme-changed": string;
  /** relayed by pages; every window */
  "copilot-mode-sync": { source: string; mode: string };
  /** relayed by pages; every window */
  "copilot-language-sync": { source: string; language: string };
  /** relayed by pages; every window */
  "copilot-scroll-sync": { source: string; ratio: number };
  /** relayed by pages; every window */
  "copilot-project-sync": { ready: boolean };
}

export type EventName = keyof EventPayloads;

export type CommandName = keyof CommandArgs;

export const COMMAND_NAMES: readonly CommandName[] = [
  "load_config",
  "save_config",
  "get_history",
  "append_history",
  "save_session",
  "has_saved_session",
  "get_stealth_mode",
  "set_stealth_mode",
  "get_interview_engine",
  "set_interview_engine",
  "get_interview_answer_mode",
  "set_interview_answer_mode",
  "get_interview_answer_language",
  "set_interview_answer_language",
  "get_interview_profile",
  "save_interview_profile",
  "load_startup_preferences",
  "get_meetings",
  "get_meeting",
  "delete_meeting",
  "rename_meeting",
  "open_meeting_file",
  "open_dictation_audio",
  "frontend_log",
  "restore_foreground_window",
  "get_platform_capabilities",
  "retry_credential_storage",
  "calendar_connection_status",
  "is_meeting_capturing_cmd",
  "begin_update_install",
  "end_update_install",
  "get_capture_activity",
  "get_permission_status",
  "request_permission",
  "set_tray_update_status",
  "resize_main_window",
  "set_hotkey",
  "get_hotkey",
  "check_hotkey_conflict",
  "trigger_hotkey_self_heal",
  "get_last_foreground_app",
  "notify_overlay",
  "start_recording",
  "stop_recording",
  "abort_recording",
  "stop_and_transcribe",
  "transcribe",
  "retranscribe_dictation",
  "paste_text",
  "send_undo_keystroke",
  "list_audio_devices",
  "list_output_devices",
  "check_mic_permission",
  "open_privacy_settings",
  "start_meeting_capture",
  "stop_meeting_capture",
  "verify_capture_ready",
  "start_session_mic_recording",
  "stop_session_mic_recording",
  "transcribe_meeting",
  "rename_speaker",
  "cleanup_meeting_wav",
  "extract_speaker_clips",
  "generate_meeting_answer",
  "ask_copilot",
  "list_monitors",
  "capture_and_analyze_screen",
  "show_copilot_window",
  "hide_copilot_window",
  "spawn_copilot_clone",
  "close_copilot_clone",
  "open_meeting_copilot",
  "start_interview_assist",
  "stop_interview_assist",
  "force_interview_answer",
  "analyze_interview_session",
  "show_oauth_hint_window",
  "hide_oauth_hint_window",
  "connect_calendar",
  "disconnect_calendar",
  "fetch_calendar_events",
  "start_oauth_loopback",
  "cancel_oauth_loopback",
  "open_oauth_authorize_url",
  "get_gryft_history",
  "compute_gryft_snapshot",
  "plugin:window|start_dragging",
  "plugin:window|set_position",
  "plugin:window|set_size",
  "plugin:window|show",
  "plugin:window|hide",
  "plugin:window|minimize",
  "plugin:window|maximize",
  "plugin:window|unmaximize",
  "plugin:window|toggle_maximize",
  "plugin:window|set_focus",
  "plugin:window|unminimize",
  "plugin:window|set_theme",
  "plugin:window|set_background_color",
  "plugin:window|close",
  "plugin:window|destroy",
  "plugin:window|is_maximized",
  "plugin:window|is_minimized",
  "plugin:window|is_visible",
  "plugin:window|is_focused",
  "plugin:window|is_decorated",
  "plugin:window|is_resizable",
  "plugin:window|is_fullscreen",
  "plugin:window|inner_size",
  "plugin:window|outer_size",
  "plugin:window|inner_position",
  "plugin:window|outer_position",
  "plugin:window|scale_factor",
  "plugin:window|title",
  "plugin:window|current_monitor",
  "plugin:window|primary_monitor",
  "plugin:window|available_monitors",
  "plugin:window|cursor_position",
  "plugin:window|theme",
  "plugin:window|is_always_on_top",
  "plugin:window|internal_toggle_maximize",
  "plugin:app|version",
  "plugin:app|name",
  "plugin:app|identifier",
  "plugin:app|startup_timing",
  "plugin:autostart|enable",
  "plugin:autostart|disable",
  "plugin:autostart|is_enabled",
  "plugin:opener|open_url",
  "plugin:opener|reveal_item_in_dir",
  "plugin:process|exit",
  "plugin:process|restart",
  "plugin:event|listen",
  "plugin:event|unlisten",
  "plugin:event|emit",
  "plugin:event|emit_to",
  "plugin:updater|check",
  "plugin:updater|download",
  "plugin:updater|install",
  "plugin:updater|download_and_install",
  "discard_dictation_recording",
];
