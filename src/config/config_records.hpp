// The declarations of the settings record and its nested records for the
// record reader/writer: each record's keys, once. Included where a record
// holds a settings record (the save_config arguments) and by config_json.cpp.
#pragma once

#include "common/record.hpp"
#include "config/config.hpp"

namespace qbk::common {

// The quoted string is the JSON key and the template argument is the C++ member behind it. A
// member can be renamed without touching stored settings, but changing a string changes the key
// that is read and written.
template <>
struct record_spec<config::OnboardingPrefs> {
  static constexpr std::string_view name = "OnboardingPrefs";
  // The array's length and element type are deduced from this list. That works only because field
  // yields one and the same type for members of different types, so adding a key means adding a
  // line and no count here.
  static constexpr std::array fields{
      field<&config::OnboardingPrefs::role>("role"),
      field<&config::OnboardingPrefs::enabled_modules>("enabled_modules"),
      field<&config::OnboardingPrefs::nolt_tone>("nolt_tone"),
      field<&config::OnboardingPrefs::quorvel_apps>("quorvel_apps"),
      field<&config::OnboardingPrefs::quorvel_autocap>("quorvel_autocap"),
      field<&config::OnboardingPrefs::pravoss_agent>("pravoss_agent"),
      field<&config::OnboardingPrefs::pravoss_style>("pravoss_style"),
  };
};

template <>
struct record_spec<config::InterviewProfile> {
  static constexpr std::string_view name = "InterviewProfile";
  // Both keys are marked required, although interview_profile itself is not in the Config list: a
  // settings record may lack the profile, but a profile that is there must carry both texts.
  static constexpr std::array fields{
      field<&config::InterviewProfile::about_me>("about_me", required),
      field<&config::InterviewProfile::resume>("resume", required),
  };
};

// One element of Config's history list. Of these keys, time carries the most weight:
// change_history_entry finds an entry by its exact text, and prune_history parses it to judge the
// age.
template <>
struct record_spec<config::HistoryEntry> {
  static constexpr std::string_view name = "HistoryEntry";
  // The first three keys are what make_history_entry fills for every entry. The other six can stay
  // unset and are then left out of the JSON: a dictation in the "spoken" style, for example, is
  // stored with no style key.
  static constexpr std::array fields{
      field<&config::HistoryEntry::time>("time", required),
      field<&config::HistoryEntry::display_time>("display_time", required),
      field<&config::HistoryEntry::text>("text", required),
      field<&config::HistoryEntry::language>("language", optional_key, omit_absent),
      field<&config::HistoryEntry::style>("style", optional_key, omit_absent),
      field<&config::HistoryEntry::translated>("translated", optional_key, omit_absent),
      field<&config::HistoryEntry::app>("app", optional_key, omit_absent),
      field<&config::HistoryEntry::audio_path>("audio_path", optional_key, omit_absent),
      field<&config::HistoryEntry::transcription_error>("transcription_error", optional_key, omit_absent),
  };
};

// These seven keys also exist in Config under the same names. The two lists are independent, so
// renaming a shared key means changing both.
template <>
struct record_spec<config::StartupPreferences> {
  static constexpr std::string_view name = "StartupPreferences";
  // No key is marked required here, unlike in Config, where onboarding_complete is.
  static constexpr std::array fields{
      field<&config::StartupPreferences::onboarding_complete>("onboarding_complete"),
      field<&config::StartupPreferences::onboarding_skipped>("onboarding_skipped"),
      field<&config::StartupPreferences::translate_to_en>("translate_to_en"),
      field<&config::StartupPreferences::processing_enabled>("processing_enabled"),
      field<&config::StartupPreferences::custom_vocabulary>("custom_vocabulary"),
      field<&config::StartupPreferences::voice_commands_enabled>("voice_commands_enabled"),
      field<&config::StartupPreferences::keep_audio>("keep_audio"),
  };
};

// The spec knows nothing of secrets. write_config encrypts the strings from secret_fields on a
// clone before writing, and load_settings decrypts them after parsing, so the settings file holds
// their protected form.
template <>
struct record_spec<config::Config> {
  static constexpr std::string_view name = "Config";
  // The length of this list is asserted to be 29 in config_json.cpp, so adding or removing a key
  // must change that number too. Leave new keys unmarked: load_settings moves a file that does not
  // parse aside and goes on with defaults, so a new required key would do that to settings saved
  // before the key existed.
  static constexpr std::array fields{
      field<&config::Config::hotkey>("hotkey", required),
      field<&config::Config::history_days>("history_days", required),
      field<&config::Config::last_email>("last_email", required),
      field<&config::Config::onboarding_complete>("onboarding_complete", required),
      field<&config::Config::launch_at_startup>("launch_at_startup", required),
      field<&config::Config::saved_access_token>("saved_access_token", required),
      field<&config::Config::saved_refresh_token>("saved_refresh_token", required),
      field<&config::Config::history>("history", required),
      field<&config::Config::dictation_style>("dictation_style"),
      field<&config::Config::translate_to_en>("translate_to_en"),
      field<&config::Config::processing_enabled>("processing_enabled"),
      field<&config::Config::interview_profile>("interview_profile"),
      field<&config::Config::copilot_layout>("copilot_layout"),
      field<&config::Config::interview_answer_mode>("interview_answer_mode"),
      field<&config::Config::interview_answer_language>("interview_answer_language"),
      field<&config::Config::interview_engine>("interview_engine"),
      field<&config::Config::onboarding_prefs>("onboarding_prefs"),
      field<&config::Config::onboarding_skipped>("onboarding_skipped"),
      field<&config::Config::google_calendar_access_token>("google_calendar_access_token"),
      field<&config::Config::google_calendar_refresh_token>("google_calendar_refresh_token"),
      field<&config::Config::google_calendar_expires_at>("google_calendar_expires_at"),
      field<&config::Config::custom_vocabulary>("custom_vocabulary"),
      field<&config::Config::voice_commands_enabled>("voice_commands_enabled"),
      field<&config::Config::keep_audio>("keep_audio"),
      field<&config::Config::audio_retention_days>("audio_retention_days"),
      field<&config::Config::last_job_description>("last_job_description"),
      field<&config::Config::last_company>("last_company"),
      field<&config::Config::last_project>("last_project"),
      field<&config::Config::stealth_mode>("stealth_mode"),
  };
};

}  // namespace qbk::common
