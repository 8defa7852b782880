// The JSON forms of the settings record and its nested records: each record
// declares its keys once (config_records.hpp); reading and both written forms
// follow from it.
#include "config/config.hpp"
#include "config/config_records.hpp"
#include "common/record.hpp"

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
