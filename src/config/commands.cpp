#include "config/commands.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/config_records.hpp"
#include "config/history.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "bridge/command_declaration.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/launch.hpp"

namespace qbk::config {
namespace {

// The argument records of the settings commands.

// The dispatcher reads the settings record into this once, where the row
// would check it.
struct save_config_call {
  Config config;
};

}  // namespace
}  // namespace qbk::config

namespace qbk::common {

template <>
struct record_spec<config::save_config_call> {
  using R = config::save_config_call;
  static constexpr std::string_view name = "SaveConfigArgs";
  static constexpr std::array fields{field<&R::config>("config", required)};
};

}  // namespace qbk::common

namespace qbk::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bridge::command_call;

json parsed(const std::string& compact) { return json::parse(compact); }

// The kept words are ASCII, and no non-ASCII letter lower-cases to any of
// their letters (the Kelvin sign's 'k' appears in none), so ASCII lower-casing
// matches the Unicode rules for this mapping.
std::string trim_lower(std::string_view s) {
  std::string out(common::trim_unicode_space(s));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
  return out;
}

// ---- What load_config handed to the pages ---------------------------------
//
// A page changes preferences by sending back the whole record it loaded. The
// history and the session tokens in it are then a copy of what it read; an
// append_history or a token refresh that landed since must survive that
// save. So save_config takes those fields from the page only when the page
// sends a value it was never given (it really changed them); a value some
// load_config answered is a stale copy and the stored one stays.
//
// The empty session is the exception: every load before a sign-in hands it
// out, and it is also what a page sends to sign out. It is a stale copy only
// when the saving window was handed it and not handed the stored session
// since (a save built from a load made before the sign-in); a window that was
// shown the stored session and sends it back empty clears it.

using fingerprint = std::array<std::uint8_t, 32>;  // BLAKE2b

// The same holds for the preferences that have commands of their own
// (set_stealth_mode, set_interview_*, save_interview_profile): a page that
// saves its job description just after the user picked an answer mode sends
// the mode it loaded before the pick.
struct own_setter_field {
  std::string (*text)(const Config&);
  void (*keep_stored)(Config& incoming, Config& stored);
};

const std::array<own_setter_field, 5> k_own_setter_fields{{
    {[](const Config& c) { return std::string(c.stealth_mode ? "1" : "0"); },
     [](Config& in, Config& c) { in.stealth_mode = c.stealth_mode; }},
    {[](const Config& c) { return c.interview_engine; },
     [](Config& in, Config& c) { in.interview_engine = std::move(c.interview_engine); }},
    {[](const Config& c) { return c.interview_answer_mode; },
     [](Config& in, Config& c) { in.interview_answer_mode = std::move(c.interview_answer_mode); }},
    {[](const Config& c) { return c.interview_answer_language; },
     [](Config& in, Config& c) { in.interview_answer_language = std::move(c.interview_answer_language); }},
    {[](const Config& c) { return c.interview_profile.about_me + '\0' + c.interview_profile.resume; },
     [](Config& in, Config& c) { in.interview_profile = std::move(c.interview_profile); }},
}};

struct handed_out_values {
  // Bounded: far more loads than pages could have outstanding.
  static constexpr std::size_t keep = 512;
  static constexpr std::size_t keep_per_window = 64;
  std::mutex m;
  std::deque<fingerprint> history, session;
  // The sessions handed to each window, in the order last handed (a value
  // handed again moves to the back). Windows are the catalogue's few labels.
  std::map<std::string, std::deque<fingerprint>, std::less<>> session_by_window;
  std::array<std::deque<fingerprint>, k_own_setter_fields.size()> own_setter;
};

// Process-wide: what load_config handed out must be known to every later
// save_config, from any window and command thread, for the life of the
// process; the settings commands have no owner object of their own yet.
handed_out_values& handed_out() {
  // process-wide: for the life of the process (above).
  static handed_out_values v;
  return v;
}

fingerprint fingerprint_of(std::string_view text) {
  return platform::blake2b_256(text);
}

fingerprint history_fingerprint(const Config& c) { return fingerprint_of(write_history_json(c.history)); }

fingerprint session_fingerprint(const Config& c) {
  std::string both = c.saved_access_token;
  both += '\0';
  both += c.saved_refresh_token;
  fingerprint f = fingerprint_of(both);
  platform::wipe(both.data(), both.size());
  return f;
}

std::array<fingerprint, k_own_setter_fields.size()> own_setter_fingerprints(const Config& c) {
  std::array<fingerprint, k_own_setter_fields.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = fingerprint_of(k_own_setter_fields[i].text(c));
  return out;
}

void remember(std::deque<fingerprint>& list, const fingerprint& f) {
  if (std::find(list.begin(), list.end(), f) != list.end()) return;
  list.push_back(f);
  if (list.size() > handed_out_values::keep) list.pop_front();
}

void remember_handed_out(const Config& c, std::string_view window) {
  const fingerprint h = history_fingerprint(c), s = session_fingerprint(c);
  const auto own = own_setter_fingerprints(c);
  auto& v = handed_out();
  std::lock_guard lock(v.m);
  remember(v.history, h);
  remember(v.session, s);
  auto seen = v.session_by_window.find(window);
  if (seen == v.session_by_window.end()) seen = v.session_by_window.emplace(std::string(window), std::deque<fingerprint>{}).first;
  std::erase(seen->second, s);
  seen->second.push_back(s);
  if (seen->second.size() > handed_out_values::keep_per_window) seen->second.pop_front();
  for (std::size_t i = 0; i < own.size(); ++i) remember(v.own_setter[i], own[i]);
}

bool was_handed_out(const std::deque<fingerprint>& list, const fingerprint& f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

// Whether the session `window` sent is an older copy than the `stored` one
// (keep the stored session) rather than the page's own change. Called with
// the lock of handed_out() held.
bool is_stale_session(const handed_out_values& v, std::string_view window, const fingerprint& sent,
                      const fingerprint& stored) {
  static const fingerprint empty = session_fingerprint(Config{});
  // A token once handed out never comes back on purpose.
  if (sent != empty) return was_handed_out(v.session, sent);
  auto seen = v.session_by_window.find(window);
  if (seen == v.session_by_window.end()) return false;
  auto sent_at = std::find(seen->second.begin(), seen->second.end(), sent);
  if (sent_at == seen->second.end()) return false;
  return std::find(sent_at, seen->second.end(), stored) == seen->second.end();
}

result<json> saved_or_failure(const result<Config>& r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}

// ---- Handlers --------------------------------------------------------------

result<json> load_config_cmd(const command_call& call) {
  auto read = try_read_config();
  if (!read) return fail(read.error());
  Config c = std::move(*read);
  if (secrets_unreadable()) return fail("config", "Your saved sign-in could not be read. Sign in again to continue.");
  // The calendar tokens stay native: no page needs them, and every page
  // script that can call load_config could otherwise read them.
  c.google_calendar_access_token.clear();
  c.google_calendar_refresh_token.clear();
  remember_handed_out(c, call.window);
  return parsed(write_config_json(c));
}

result<json> save_config_cmd(const command_call& call, save_config_call args) {
  Config incoming = std::move(args.config);
  if (incoming.history_days == 0) incoming.history_days = 1;
  // Before pruning: the page's history as it was read.
  const fingerprint sent_history = history_fingerprint(incoming), sent_session = session_fingerprint(incoming);
  const auto sent_own = own_setter_fingerprints(incoming);
  return saved_or_failure(update_config([&](Config& c) {
    // The pages never see the calendar tokens (load_config blanks them), so
    // what they send back is not the connection: keep the stored one.
    incoming.google_calendar_access_token = std::move(c.google_calendar_access_token);
    incoming.google_calendar_refresh_token = std::move(c.google_calendar_refresh_token);
    incoming.google_calendar_expires_at = c.google_calendar_expires_at;
    {
      auto& v = handed_out();
      std::lock_guard lock(v.m);
      if (was_handed_out(v.history, sent_history)) incoming.history = std::move(c.history);
      if (is_stale_session(v, call.window, sent_session, session_fingerprint(c))) {
        incoming.saved_access_token = std::move(c.saved_access_token);
        incoming.saved_refresh_token = std::move(c.saved_refresh_token);
      }
      for (std::size_t i = 0; i < sent_own.size(); ++i) {
        if (was_handed_out(v.own_setter[i], sent_own[i])) k_own_setter_fields[i].keep_stored(incoming, c);
      }
    }
    prune_history(incoming, std::chrono::system_clock::now());
    c = std::move(incoming);
  }));
}

result<json> load_startup_preferences_cmd(const command_call&) {
  auto path = config_path();
  if (!path) return fail(path.error());
  config_file file = read_config_file(*path);
  if (file.state == config_file_state::missing) file.text = "{}";
  else if (file.state != config_file_state::ok)
    return fail("config", "Could not read your saved preferences. Please try again.");
  auto prefs = deserialize_startup_preferences(file.text);
  if (!prefs) return fail("config", "Could not read your saved preferences. Your setup has not been reset.");
  return parsed(write_startup_preferences_json(*prefs));
}


}  // namespace

std::string normalize_interview_engine(std::string_view text) {
  return trim_lower(text) == "current" ? "current" : "hybrid";
}

std::string normalize_answer_mode(std::string_view text) {
  std::string t = trim_lower(text);
  return t == "project" || t == "technical" || t == "recruiter" ? t : "manager";
}

std::string normalize_answer_language(std::string_view text) { return trim_lower(text) == "es" ? "es" : "en"; }

void forget_handed_out_config_for_testing() {
  auto& v = handed_out();
  std::lock_guard lock(v.m);
  v.history.clear();
  v.session.clear();
  v.session_by_window.clear();
  for (auto& list : v.own_setter) list.clear();
}

result<void> open_with_shell(const fs::path& path) {
  // GIO starts the desktop's handler with an argument vector: no command
  // interpreter ever reads the path.
  auto r = platform::open_with_default_app(path);
  if (!r) return fail("config", "Could not open file: " + r.error().message, path.string());
  return {};
}

result<std::string> save_dictation_audio(std::string_view wav_bytes, std::string_view name) {
  auto dir = common::audio_dir();
  if (!dir) return fail(dir.error());
  std::string clean(name);
  for (char& c : clean) {
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '-';
  }
  const fs::path path = *dir / (clean + ".wav");
  // Owner-only, and through a fresh temporary file renamed into place: a
  // link planted under the name is replaced, never written through.
  if (auto w = platform::replace_file(path, wav_bytes, 0600); !w)
    return fail("config", "Failed to write audio: " + w.error().message);
  return path.string();
}

std::vector<bridge::command_declaration> config_commands() {
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare(
      bridge::returns<Config>({.name = "load_config",
       .rule = bridge::window_rule::main_all_copilots,
       .carries_token = true}),
      load_config_cmd));
  out.push_back(bridge::declare<save_config_call>({.name = "save_config", .carries_token = true}, save_config_cmd,
                                                  {{"config", bridge::arg_type::config_record}}));
  out.push_back(bridge::declare(
      bridge::returns<StartupPreferences>({.name = "load_startup_preferences"}),
      load_startup_preferences_cmd));
  // The load does the work: it re-reads config.json, clears the unreadable
  // flag when every stored secret decodes, and re-saves a secret still stored
  // in the clear. The page learns the outcome from load_config.
  out.push_back(bridge::declare({.name = "retry_credential_storage"}, [](const command_call&) -> result<json> {
    (void)read_config();
    return nullptr;
  }));
  return out;
}

}  // namespace qbk::config
