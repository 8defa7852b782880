// The settings store: config.json with protected secrets.
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "config/config.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "config/secrets.hpp"
#include "config/store_testing.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"

namespace qbk::config {
namespace {

namespace fs = std::filesystem;

// process-wide: the settings file has one store per process, reached through
// the free functions every module calls (load_config, update_config); its
// flags and lock below are that store's state.
std::atomic<bool> g_secrets_unreadable{false};
// Set when config.json exists and the last load could not read it, or could
// not parse it and could not move it aside either: saving then would
// overwrite the user's only copy with a record made without it.
// process-wide: the one settings store's state (above).
std::atomic<bool> g_unreadable_file_in_place{false};
// process-wide: the tests' fault hook of the one settings store's writes.
std::atomic<common::write_step_hook> g_write_hook{nullptr};
// Set once the missing file has been logged; cleared when a file is read.
// process-wide: the one settings store's state (above).
std::atomic<bool> g_missing_logged{false};
// Set once a file that could not be read has been logged; cleared when one is
// read (every command reads the settings: one line per spell is enough).
// process-wide: the one settings store's state (above).
std::atomic<bool> g_unreadable_logged{false};

// How long the start waits for a read that failed for a passing reason (out
// of descriptors or memory, an I/O error) before it goes on without it.
constexpr std::chrono::milliseconds k_start_patience{2000};

// The one settings lock. Recursive because a load that migrates plain
// secrets saves from inside update_config's own load.
std::recursive_mutex& settings_lock() {
  // process-wide: one writer of config.json per process, whichever module saves.
  static std::recursive_mutex m;
  return m;
}

constexpr const char* k_refused =
    "Your saved sign-in could not be read, so nothing can be saved yet. Sign in again.";

constexpr const char* k_too_big =
    "Your settings would grow past {} MiB, more than can be read back, so nothing was saved.";

std::string utc_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Moves a config.json that was read whole but does not parse aside once, so
// that the next save starts a new file instead of overwriting the user's
// settings, history and tokens. Never a file that could not be read: that
// one may be whole and good (a read that ran out of descriptors).
void set_damaged_file_aside(const fs::path& path) {
  const std::string stamp = utc_stamp();
  fs::path aside;
  std::error_code ec;
  for (int n = 1; n < 100; ++n) {
    aside = path.parent_path() / (n == 1 ? fmt::format("config.corrupt-{}.json", stamp)
                                         : fmt::format("config.corrupt-{}-{}.json", stamp, n));
    if (!fs::exists(fs::symlink_status(aside, ec))) break;
  }
  fs::rename(path, aside, ec);
  if (ec) {
    g_unreadable_file_in_place = true;
    common::log_line(fmt::format("[config] could not move the damaged settings file aside ({}); saves are refused until it "
                         "can be read or moved",
                         ec.message()));
    return;
  }
  g_unreadable_file_in_place = false;
  common::log_line(fmt::format("[config] kept the damaged settings file as {}", aside.filename().string()));
}

// "config." + a version-4 UUID (lowercase, hyphenated) + ".tmp": the
// temporary files of write_config, and nothing else in the folder.
bool is_config_temp_name(std::string_view name) {
  constexpr std::string_view head = "config.", tail = ".tmp";
  if (name.size() != head.size() + 36 + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
  const std::string_view id = name.substr(head.size(), 36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

void blank_secrets(Config& c) {
  for (std::string* s : secret_fields(c)) {
    platform::wipe(s->data(), s->size());
    s->clear();
  }
}

}  // namespace

void set_config_write_hook_for_testing(common::write_step_hook hook) { g_write_hook = hook; }
void forget_missing_file_note_for_testing() { g_missing_logged = false; }

bool secrets_unreadable() { return g_secrets_unreadable.load(); }
void set_secrets_unreadable(bool value) { g_secrets_unreadable.store(value); }
bool clear_secrets_unreadable() { return g_secrets_unreadable.exchange(false); }

config_file read_config_file(const fs::path& path, std::chrono::milliseconds patience) {
  config_file out;
  // Through the one platform reader: a pipe, device, link or folder under the
  // name, or a file over the size cap, is a failed read, never a hang or an
  // endless read. Only a missing file is "nothing there".
  auto bytes = patience.count() > 0 ? platform::read_file_patiently(path, common::k_max_own_file_bytes, patience)
                                    : platform::read_file(path, common::k_max_own_file_bytes);
  if (!bytes) {
    out.error = bytes.error().message;
    out.code = bytes.error().code;
    out.state = platform::read_failure_of(bytes.error()) == platform::read_failure::missing
                    ? config_file_state::missing
                    : config_file_state::unreadable;
    return out;
  }
  std::size_t bad = 0;
  if (!common::valid_utf8(*bytes, &bad)) {
    out.error = fmt::format("stream did not contain valid UTF-8 (byte {})", bad);
    out.state = config_file_state::not_text;
    return out;
  }
  out.text = std::move(*bytes);
  out.state = config_file_state::ok;
  return out;
}

result<fs::path> config_path() {
  auto dir = common::app_data_dir();
  if (!dir) return fail(dir.error());
  return *dir / "config.json";
}

namespace {

// The load behind read_config, try_read_config and read_config_at_start.
// Called with the settings lock held.
result<Config> load_settings(std::chrono::milliseconds patience) {
  auto path = config_path();
  if (!path) {
    common::log_line(fmt::format("[config] config_path() failed: {}, using defaults", path.error().message));
    return default_config();
  }
  config_file file = read_config_file(*path, patience);
  switch (file.state) {
    case config_file_state::missing:
      g_unreadable_file_in_place = false;
      g_unreadable_logged = false;
      // Normal before the first save, and every command reads the settings:
      // one line per run is enough.
      if (!g_missing_logged.exchange(true))
        common::log_line(fmt::format("[config] no settings file yet at {}, using defaults", path->string()));
      return default_config();
    case config_file_state::unreadable:
      // There, but not read (out of descriptors, an I/O error, a folder in
      // its place): it may hold the user's whole settings, history and
      // session. It stays where it is and nothing is saved over it.
      g_unreadable_file_in_place = true;
      if (!g_unreadable_logged.exchange(true))
        common::log_line(fmt::format("[config] read failed {}: {}; the file is left as it is and nothing is saved over it",
                                     path->string(), file.error));
      return fail("config", fmt::format("Your settings could not be read ({}), so nothing was changed. Please try again.",
                                        file.error),
                  path->string(), file.code);
    case config_file_state::not_text:
      common::log_line(fmt::format("[config] read failed {}: {}, using defaults", path->string(), file.error));
      set_damaged_file_aside(*path);
      return default_config();
    case config_file_state::ok: break;
  }
  g_missing_logged = false;
  g_unreadable_logged = false;
  auto parsed = deserialize_config(file.text);
  if (!parsed) {
    common::log_line(fmt::format("[config] parse failed: {}, using defaults", parsed.error().message));
    set_damaged_file_aside(*path);
    return default_config();
  }
  g_unreadable_file_in_place = false;

  Config decoded = clone_config(*parsed);
  bool migrate = false;
  for (std::string* s : secret_fields(decoded)) {
    auto d = decrypt_secret(*s);
    if (!d) {
      if (!g_secrets_unreadable.exchange(true)) {
        common::log_line(fmt::format("[config] saved session unavailable: {} (disk preserved)", d.error().message));
      }
      Config out = std::move(*parsed);
      blank_secrets(out);
      out.google_calendar_expires_at = 0;
      return out;
    }
    if (!s->empty() && !d->was_protected) migrate = true;
    *s = std::move(d->plain);
  }
  g_secrets_unreadable = false;
  if (migrate) {
    if (auto saved = write_config(decoded); !saved) {
      g_secrets_unreadable = true;
      common::log_line(fmt::format("[config] credential migration failed (disk preserved): {}", saved.error().message));
      blank_secrets(decoded);
    }
  }
  return decoded;
}

}  // namespace

result<Config> try_read_config() {
  std::lock_guard lock(settings_lock());
  return load_settings(std::chrono::milliseconds(0));
}

Config read_config() {
  auto c = try_read_config();
  return c ? std::move(*c) : default_config();
}

result<Config> read_config_at_start() {
  std::lock_guard lock(settings_lock());
  // Under the settings lock no save of ours runs, and a second instance has
  // handed over before this: every temporary file here is a crash's.
  if (auto path = config_path()) {
    const std::size_t removed = common::remove_stale_temp_files(path->parent_path(), is_config_temp_name);
    if (removed > 0) common::log_line(fmt::format("[config] removed {} temporary file(s) of unfinished saves", removed));
  }
  return load_settings(k_start_patience);
}

result<void> write_config(const Config& config) {
  if (g_secrets_unreadable) return fail("config", k_refused);
  std::lock_guard lock(settings_lock());
  auto path = config_path();
  if (!path) return fail(path.error());
  if (g_unreadable_file_in_place) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*path, ec))) {
      return fail("config", "Failed to write config: the settings file could not be read and is kept as it is",
                  path->string());
    }
    g_unreadable_file_in_place = false;
  }
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) {
    common::log_line(fmt::format("[config] failed to create directory: {}", ec.message()));
    return fail("config", "Failed to create config directory: " + ec.message(), path->parent_path().string(),
                ec.value());
  }
  Config stored = clone_config(config);
  for (std::string* s : secret_fields(stored)) {
    auto e = encrypt_secret(*s);
    if (!e) return fail(e.error());
    *s = std::move(*e);
  }
  const std::string text = write_config_pretty(stored);
  // Every load reads at most k_max_own_file_bytes: a bigger file would fail
  // every later read, after a restart too, until removed by hand. The save
  // is refused and the file stays as it was.
  if (text.size() > common::k_max_own_file_bytes) {
    common::log_line(fmt::format("[config] refused to save {} bytes, over the {} bytes a load reads", text.size(),
                                 common::k_max_own_file_bytes));
    return fail("config", fmt::format(k_too_big, common::k_max_own_file_bytes / (1024 * 1024)), path->string());
  }
  const fs::path temp = path->parent_path() / ("config." + platform::new_uuid_v4() + ".tmp");
  auto written = common::write_via_temp(*path, temp, text, 0600, g_write_hook.load());
  if (!written) {
    common::log_line(fmt::format("[config] failed to write {}: {}", path->string(), written.error().describe()));
    return fail("config", "Failed to write config: " + written.error().message, path->string(), written.error().code);
  }
  return {};
}

result<Config> update_config(const std::function<void(Config&)>& change) {
  std::lock_guard lock(settings_lock());
  // A file that could not be read fails the change before it starts: the
  // defaults changed and saved would replace the user's settings.
  auto c = load_settings(std::chrono::milliseconds(0));
  if (!c) return fail(c.error());
  change(*c);
  if (auto saved = write_config(*c); !saved) return fail(saved.error());
  return c;
}

}  // namespace qbk::config
