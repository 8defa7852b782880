// First landing: the declarations other modules compile against. The full
// reader, writers and store replace these bodies.
#include "config/config.hpp"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

namespace qbk::config {

Config default_config() { return Config{}; }
OnboardingPrefs default_onboarding_prefs() { return OnboardingPrefs{}; }
std::vector<std::string> default_enabled_modules() { return {"nolt", "quorvel", "pravoss"}; }
std::vector<std::string> default_quorvel_apps() { return {"zoom", "meet", "teams"}; }
std::string default_dictation_style() { return "spoken"; }
std::string default_copilot_layout() { return "top"; }
std::string default_interview_answer_mode() { return "manager"; }
std::string default_interview_answer_language() { return "en"; }
std::string default_interview_engine() { return "hybrid"; }
std::string default_nolt_tone() { return "pro"; }
std::string default_quorvel_autocap() { return "always"; }
std::string default_pravoss_style() { return "bullet"; }

result<Config> deserialize_config(std::string_view) { return fail("config", "not implemented yet"); }
result<Config> config_from_value(const nlohmann::json&) { return fail("config", "not implemented yet"); }
std::string write_config_json(const Config&) { return "{}"; }
std::string write_config_pretty(const Config&) { return "{}"; }
result<StartupPreferences> deserialize_startup_preferences(std::string_view) {
  return fail("config", "not implemented yet");
}
std::string write_startup_preferences_json(const StartupPreferences&) { return "{}"; }
std::string write_history_json(const std::vector<HistoryEntry>&) { return "[]"; }
std::string write_interview_profile_json(const InterviewProfile&) { return "{}"; }

namespace {
std::atomic<bool> g_secrets_unreadable{false};
std::recursive_mutex g_settings_lock;
}  // namespace

result<std::filesystem::path> config_path() { return fail("config", "Could not determine AppData directory"); }
Config read_config() { return default_config(); }
result<void> write_config(const Config&) { return fail("config", "Failed to write config: not implemented yet"); }
result<Config> update_config(const std::function<void(Config&)>& change) {
  std::lock_guard lock(g_settings_lock);
  Config c = read_config();
  change(c);
  auto saved = write_config(c);
  if (!saved) return fail(saved.error());
  return c;
}
bool secrets_unreadable() { return g_secrets_unreadable.load(); }
void set_secrets_unreadable(bool value) { g_secrets_unreadable.store(value); }
bool clear_secrets_unreadable() { return g_secrets_unreadable.exchange(false); }
result<decoded_secret> decrypt_secret(std::string_view stored) { return decoded_secret{std::string(stored), false}; }
result<std::string> encrypt_secret(std::string_view) { return fail("config", "not implemented yet"); }

}  // namespace qbk::config
