// The JSON forms of the settings record and its nested records: each record
// declares its keys once here; reading and both written forms follow from it.
#include "config/config.hpp"
#include "common/record.hpp"

namespace qbk::common {

// The settings records, named unqualified in their declarations below.
using namespace qbk::config;

template <>
struct record_spec<OnboardingPrefs> {
  static constexpr std::string_view name = "OnboardingPrefs";
  static constexpr std::array fields{
      field<&OnboardingPrefs::role>("role"),
      field<&OnboardingPrefs::enabled_modules>("enabled_modules"),
      field<&OnboardingPrefs::nolt_tone>("nolt_tone"),
      field<&OnboardingPrefs::quorvel_apps>("quorvel_apps"),
      field<&OnboardingPrefs::quorvel_autocap>("quorvel_autocap"),
      field<&OnboardingPrefs::pravoss_agent>("pravoss_agent"),
      field<&OnboardingPrefs::pravoss_style>("pravoss_style"),
  };
};

template <>
struct record_spec<InterviewProfile> {
  static constexpr std::string_view name = "InterviewProfile";
  static constexpr std::array fields{
      field<&InterviewProfile::about_me>("about_me", required),
      field<&InterviewProfile::resume>("resume", required),
  };
};

template <>
struct record_spec<HistoryEntry> {
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr std::array fields{
      field<&HistoryEntry::time>("time", required),
      field<&HistoryEntry::display_time>("display_time", required),
      field<&HistoryEntry::text>("text", required),
      field<&HistoryEntry::language>("language", optional_key, omit_absent),
      field<&HistoryEntry::style>("style", optional_key, omit_absent),
      field<&HistoryEntry::translated>("translated", optional_key, omit_absent),
      field<&HistoryEntry::app>("app", optional_key, omit_absent),
      field<&HistoryEntry::audio_path>("audio_path", optional_key, omit_absent),
  };
};

template <>
struct record_spec<StartupPreferences> {
  static constexpr std::string_view name = "StartupPreferences";
  static constexpr std::array fields{
      field<&StartupPreferences::onboarding_complete>("onboarding_complete"),
      field<&StartupPreferences::onboarding_skipped>("onboarding_skipped"),
      field<&StartupPreferences::translate_to_en>("translate_to_en"),
      field<&StartupPreferences::processing_enabled>("processing_enabled"),
      field<&StartupPreferences::custom_vocabulary>("custom_vocabulary"),
      field<&StartupPreferences::voice_commands_enabled>("voice_commands_enabled"),
      field<&StartupPreferences::keep_audio>("keep_audio"),
  };
};

template <>
struct record_spec<Config> {
  static constexpr std::string_view name = "Config";
  static constexpr std::array fields{
      field<&Config::hotkey>("hotkey", required),
      field<&Config::history_days>("history_days", required),
      field<&Config::last_email>("last_email", required),
      field<&Config::onboarding_complete>("onboarding_complete", required),
      field<&Config::launch_at_startup>("launch_at_startup", required),
      field<&Config::saved_access_token>("saved_access_token", required),
      field<&Config::saved_refresh_token>("saved_refresh_token", required),
      field<&Config::history>("history", required),
      field<&Config::dictation_style>("dictation_style"),
      field<&Config::translate_to_en>("translate_to_en"),
      field<&Config::processing_enabled>("processing_enabled"),
      field<&Config::interview_profile>("interview_profile"),
      field<&Config::copilot_layout>("copilot_layout"),
      field<&Config::interview_answer_mode>("interview_answer_mode"),
      field<&Config::interview_answer_language>("interview_answer_language"),
      field<&Config::interview_engine>("interview_engine"),
      field<&Config::onboarding_prefs>("onboarding_prefs"),
      field<&Config::onboarding_skipped>("onboarding_skipped"),
      field<&Config::google_calendar_access_token>("google_calendar_access_token"),
      field<&Config::google_calendar_refresh_token>("google_calendar_refresh_token"),
      field<&Config::google_calendar_expires_at>("google_calendar_expires_at"),
      field<&Config::custom_vocabulary>("custom_vocabulary"),
      field<&Config::voice_commands_enabled>("voice_commands_enabled"),
      field<&Config::keep_audio>("keep_audio"),
      field<&Config::audio_retention_days>("audio_retention_days"),
      field<&Config::last_job_description>("last_job_description"),
      field<&Config::last_company>("last_company"),
      field<&Config::last_project>("last_project"),
      field<&Config::stealth_mode>("stealth_mode"),
  };
};

}  // namespace qbk::common

namespace qbk::config {

static_assert(std::size(common::record_spec<Config>::fields) == 29);

Config default_config() { return Config{}; }
OnboardingPrefs default_onboarding_prefs() { return OnboardingPrefs{}; }

result<Config> deserialize_config(std::string_view text) { return common::read_json_text<Config>(text); }
result<Config> config_from_value(const nlohmann::json& value) { return common::read_json_value<Config>(value); }
std::string write_config_json(const Config& config) { return common::write_json(config); }
std::string write_config_pretty(const Config& config) { return common::write_json(config, common::json_style::pretty); }

result<StartupPreferences> deserialize_startup_preferences(std::string_view text) {
  return common::read_json_text<StartupPreferences>(text);
}
std::string write_startup_preferences_json(const StartupPreferences& prefs) { return common::write_json(prefs); }
std::string write_history_json(const std::vector<HistoryEntry>& entries) { return common::write_json(entries); }
std::string write_interview_profile_json(const InterviewProfile& profile) { return common::write_json(profile); }

}  // namespace qbk::config
