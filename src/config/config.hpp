// The settings record, its nested records, and the settings store.
//
// `Config` is the one settings record; config.json in the program folder holds
// it pretty-printed with the four secrets protected. Members are named as the
// JSON keys and declared in key order; each member's initializer is its
// built-in default, which is also the value a non-required key takes when the
// JSON being read lacks it.
//
// Every read-change-save of config.json goes through `update_config`, which
// holds the process-wide settings lock for the whole sequence; two threads
// that change different keys at once would otherwise lose one change.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace qbk::config {

// ---- Nested records ------------------------------------------------------

// First-run setup choices; stored and returned, never read natively.
struct OnboardingPrefs {
  std::optional<std::string> role;  // written as null when absent
  std::vector<std::string> enabled_modules{"nolt", "quorvel", "pravoss"};
  std::string nolt_tone = "pro";
  std::vector<std::string> quorvel_apps{"zoom", "meet", "teams"};
  std::string quorvel_autocap = "always";
  std::optional<std::string> pravoss_agent;  // written as null when absent
  std::string pravoss_style = "bullet";

  bool operator==(const OnboardingPrefs&) const = default;
};

// Both keys are required inside the record; a Config without the key
// `interview_profile` gets both texts empty.
struct InterviewProfile {
  std::string about_me;
  std::string resume;

  bool operator==(const InterviewProfile&) const = default;
};

// One dictation. The six optional members are omitted from the JSON when absent.
struct HistoryEntry {
  std::string time;          // RFC 3339, UTC, "+00:00"
  std::string display_time;  // local, "%-I:%M %p, %b %-d"
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> style;
  std::optional<bool> translated;
  std::optional<std::string> app;
  std::optional<std::string> audio_path;
  // Present while the dictation could not be transcribed (the upload's
  // failure text): `text` is empty and `audio_path` holds the recording to
  // transcribe again. Readers that know nothing of it see an empty dictation.
  std::optional<std::string> transcription_error;

  bool operator==(const HistoryEntry&) const = default;
};

// The seven settings the main window reads at start, straight from
// config.json (no key required, every other key skipped). Note the order:
// onboarding_skipped is second.
struct StartupPreferences {
  bool onboarding_complete = false;
  bool onboarding_skipped = false;
  bool translate_to_en = false;
  bool processing_enabled = false;
  std::vector<std::string> custom_vocabulary;
  bool voice_commands_enabled = false;
  bool keep_audio = false;

  bool operator==(const StartupPreferences&) const = default;
};

// ---- The settings record -------------------------------------------------

// The first eight members (hotkey .. history) are required when reading.
// The four secrets hold plain text in memory; only config.json holds them
// protected.
struct Config {
  std::string hotkey = "F8";
  std::uint32_t history_days = 7;
  std::string last_email;
  bool onboarding_complete = false;
  bool launch_at_startup = false;
  std::string saved_access_token;   // secret
  std::string saved_refresh_token;  // secret
  std::vector<HistoryEntry> history;
  std::string dictation_style = "spoken";
  bool translate_to_en = false;
  bool processing_enabled = false;
  InterviewProfile interview_profile;
  std::string copilot_layout = "top";
  std::string interview_answer_mode = "manager";
  std::string interview_answer_language = "en";
  std::string interview_engine = "hybrid";
  OnboardingPrefs onboarding_prefs;
  bool onboarding_skipped = false;
  std::string google_calendar_access_token;   // secret
  std::string google_calendar_refresh_token;  // secret
  std::int64_t google_calendar_expires_at = 0;
  std::vector<std::string> custom_vocabulary;
  bool voice_commands_enabled = false;
  bool keep_audio = false;
  std::uint32_t audio_retention_days = 7;
  std::string last_job_description;
  std::string last_company;
  std::string last_project;
  bool stealth_mode = false;

  bool operator==(const Config&) const = default;
};

// ---- Defaults ------------------------------------------------------------

// The records' defaults are their member initialisers above; these name them.
Config default_config();
OnboardingPrefs default_onboarding_prefs();

// ---- JSON forms (pure; any thread) ---------------------------------------
// Reading failures carry the exact message in error().message, e.g.
// "missing field `hotkey` at line 1 column 2" (text readers) or
// "missing field `hotkey`" (value readers).

// The content of config.json. Only white space around the one value; a
// byte-order mark fails. Messages end in " at line {line} column {column}".
result<Config> deserialize_config(std::string_view text);
// An already parsed value (the `config` argument of save_config). No position.
result<Config> config_from_value(const nlohmann::json& value);
// Compact form: the result of load_config.
std::string write_config_json(const Config& config);
// Pretty form (two-space indent, no final line feed): the content of config.json.
std::string write_config_pretty(const Config& config);

result<StartupPreferences> deserialize_startup_preferences(std::string_view text);
std::string write_startup_preferences_json(const StartupPreferences& prefs);
std::string write_history_json(const std::vector<HistoryEntry>& entries);
std::string write_interview_profile_json(const InterviewProfile& profile);

// ---- Settings store ------------------------------------------------------

// any thread. Full path of config.json; "Could not determine AppData directory"
// when the program folder cannot be found. Creates nothing.
result<std::filesystem::path> config_path();

// any thread. The bytes of config.json at `path`, read through the platform
// file reader. `missing`: nothing there. `unreadable`: something is there
// but could not be read (out of descriptors or memory, an I/O error, a pipe,
// device, link or folder under the name, a file over the size cap): it must
// stay as it is. `not_text`: read whole, but not UTF-8. A `patience` above
// zero waits that long for a read that failed for a passing reason.
enum class config_file_state { ok, missing, unreadable, not_text };
struct config_file {
  config_file_state state = config_file_state::missing;
  std::string text;   // when ok
  std::string error;  // the reason otherwise
  long code = 0;      // the system's code when unreadable
};
config_file read_config_file(const std::filesystem::path& path,
                             std::chrono::milliseconds patience = std::chrono::milliseconds(0));

// any thread. The settings record, or a failure when config.json exists but
// could not be read (see read_config_file): "Your settings could not be read
// ({reason}), so nothing was changed. Please try again." The file is then
// left where it is, and write_config refuses to replace it until a load
// reads it again. The defaults when the file is missing, or when it was read
// whole but does not parse (it is first moved aside to
// config.corrupt-<UTC time>.json, so no save overwrites it). The four secrets
// empty while secrets_unreadable is set.
result<Config> try_read_config();

// any thread. try_read_config for readers that only look: the defaults when
// the file could not be read. Nothing read this way may be saved back.
Config read_config();

// start-up thread, before commands run. Removes the temporary files of saves
// that a crash cut short ("config.<uuid4>.tmp", regular files only), then
// loads the settings as try_read_config, waiting up to 2 s for a read that
// failed for a passing reason.
result<Config> read_config_at_start();

// any thread. Saves the whole record atomically (temporary file, fsync,
// rename, fsync of the folder; mode 0600); a failed save leaves no temporary
// file. Refused while secrets_unreadable, while config.json exists but
// the last load could not read it, and when the file would be larger than a
// load reads (common::k_max_own_file_bytes): "Your settings would grow past
// 64 MiB, more than can be read back, so nothing was saved."
result<void> write_config(const Config& config);

// any thread. try_read_config, change, write_config under the process-wide
// settings lock. Answers the record as saved, or the load's or the save's
// failure (the change is then lost: nothing is kept between calls).
result<Config> update_config(const std::function<void(Config&)>& change);

// The process-wide flag that is set while a stored secret cannot be decoded.
bool secrets_unreadable();
void set_secrets_unreadable(bool value);
// Atomically clears the flag; answers whether it was set (save_session).
bool clear_secrets_unreadable();

// A decoded secret and whether it was stored in protected form.
struct decoded_secret {
  std::string plain;
  bool was_protected = false;
};
result<decoded_secret> decrypt_secret(std::string_view stored);
result<std::string> encrypt_secret(std::string_view plain);

inline Config clone_config(const Config& config) { return config; }

// The four secrets of a record, the one list every reader and writer of them
// walks: protected on save, decoded on load, blanked when unreadable.
inline std::array<std::string*, 4> secret_fields(Config& c) {
  return {&c.saved_access_token, &c.saved_refresh_token, &c.google_calendar_access_token,
          &c.google_calendar_refresh_token};
}

}  // namespace qbk::config
