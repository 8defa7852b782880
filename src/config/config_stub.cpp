// Placeholder store until the real one lands.
#include "config/config.hpp"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

namespace qbk::config {

namespace {
std::atomic<bool> g_secrets_unreadable{false};
// Recursive, so that a change function which itself calls update_config on the same thread does
// not deadlock.
std::recursive_mutex g_settings_lock;
}  // namespace

result<std::filesystem::path> config_path() { return fail("config", "Could not determine AppData directory"); }
Config read_config() { return default_config(); }
result<void> write_config(const Config&) { return fail("config", "Failed to write config: not implemented yet"); }
// The change runs with the lock held and edits a local record; callers get that record back only
// if write_config accepts it.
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
// Reads and clears in one atomic step, so of two concurrent callers only one sees true.
bool clear_secrets_unreadable() { return g_secrets_unreadable.exchange(false); }
// Hands the text back unchanged and reports it as not protected.
result<decoded_secret> decrypt_secret(std::string_view stored) { return decoded_secret{std::string(stored), false}; }
result<std::string> encrypt_secret(std::string_view) { return fail("config", "not implemented yet"); }

}  // namespace qbk::config
