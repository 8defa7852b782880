#include "config/secrets.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/config.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "platform/crypto.hpp"
#include "platform/keyring.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"

namespace qbk::config {
namespace {

using key_bytes = platform::secret_key;

constexpr std::string_view k_prefix = "dpapi:";
constexpr std::chrono::milliseconds k_keyring_timeout{2000};
constexpr std::chrono::seconds k_keyring_retry_delay{30};
constexpr std::string_view k_backend_keyring = "secret-service";
constexpr std::string_view k_backend_file = "file";

// The key of one program folder, held for the life of the process so that a
// load does not ask the keyring four times.
struct key_cache {
  std::mutex m;
  std::filesystem::path folder;
  std::optional<key_bytes> key;
  // A keyring that did not answer is not asked again for a while: every load
  // would otherwise wait out the time-out (and a locked keyring would show
  // its unlock prompt again and again).
  std::string keyring_failure;
  std::chrono::steady_clock::time_point keyring_retry_at{};
};
key_cache& cache() {
  // process-wide: the key of the program folder, asked of the keyring once for
  // every reader of the settings (the settings store is process-wide, above it).
  static key_cache c;
  return c;
}

bool file_backend_forced() {
  const char* v = std::getenv("QUILLBROOK_SECRET_BACKEND");
  return v && std::string_view(v) == k_backend_file;
}

result<key_bytes> key_from_bytes(std::string_view bytes, std::string_view what) {
  key_bytes k{};
  if (bytes.size() != k.size()) return fail("config", fmt::format("{} holds no valid key", what));
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

struct key_places {
  std::filesystem::path folder;   // the program folder
  std::filesystem::path keys;     // its private keys/ folder
  std::string account() const { return folder.string(); }
  std::filesystem::path key_file() const { return keys / "settings.key"; }
  std::filesystem::path backend_file() const { return keys / "backend"; }
};

// nullopt: no note yet. A note that is there but could not be read is a
// failure, never "nothing remembered": that would look for the key in the
// other place and could make a second one.
result<std::optional<std::string>> remembered_backend(const key_places& p) {
  auto r = platform::read_file(p.backend_file(), 64);
  if (!r) {
    if (platform::read_failure_of(r.error()) == platform::read_failure::missing) return std::optional<std::string>{};
    return fail("config", "cannot read the key backend note: " + r.error().message);
  }
  return std::optional<std::string>(std::move(*r));
}

result<void> remember_backend(const key_places& p, std::string_view backend) {
  if (auto r = common::ensure_private_dir(p.keys); !r) return r;
  auto r = platform::create_private_file(p.backend_file(), backend);
  if (!r && r.error().code != platform::file_exists_code()) return r;
  return {};
}

// nullopt: no key file.
result<std::optional<key_bytes>> read_key_file(const key_places& p) {
  auto r = platform::read_file(p.key_file(), 1024);
  if (!r) {
    if (platform::read_failure_of(r.error()) == platform::read_failure::missing) return std::optional<key_bytes>{};
    return fail("config", "cannot read the key file: " + r.error().message);
  }
  auto k = key_from_bytes(*r, "the key file");
  if (!k) return fail(k.error());
  return std::optional<key_bytes>(*k);
}

result<key_bytes> create_key_file(const key_places& p) {
  if (auto r = common::ensure_private_dir(p.keys); !r) return fail("config", "cannot create the key folder: " + r.error().message);
  key_bytes k;
  platform::random_bytes(k.data(), k.size());
  auto made = platform::create_private_file(p.key_file(), std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
  platform::wipe(k.data(), k.size());
  if (!made && made.error().code != platform::file_exists_code()) {
    return fail("config", "cannot create the key file: " + made.error().message);
  }
  // Whoever created it first wins; read back what is there.
  auto back = read_key_file(p);
  if (!back) return fail(back.error());
  if (!*back) return fail("config", "the key file vanished");
  if (auto r = remember_backend(p, k_backend_file); !r) {
    common::log_line("[config] could not remember the key backend: " + r.error().describe());
  }
  return **back;
}

// Called with the cache's lock held.
result<std::optional<key_bytes>> keyring_key(const key_places& p) {
  auto& c = cache();
  const auto now = std::chrono::steady_clock::now();
  if (!c.keyring_failure.empty() && now < c.keyring_retry_at) {
    return fail("config", c.keyring_failure);
  }
  auto a = platform::keyring_lookup(p.account(), k_keyring_timeout);
  if (a.state == platform::keyring_state::unavailable) {
    c.keyring_failure = "the Secret Service is unavailable: " + a.detail;
    c.keyring_retry_at = now + k_keyring_retry_delay;
    return fail("config", c.keyring_failure);
  }
  c.keyring_failure.clear();
  if (a.state == platform::keyring_state::missing) return std::optional<key_bytes>{};
  auto raw = common::base64_decode(a.secret);
  platform::wipe(a.secret.data(), a.secret.size());
  if (!raw) return fail("config", "the keyring holds no valid key");
  auto k = key_from_bytes(*raw, "the keyring");
  platform::wipe(raw->data(), raw->size());
  if (!k) return fail(k.error());
  return std::optional<key_bytes>(*k);
}

result<key_bytes> create_keyring_key(const key_places& p) {
  key_bytes k;
  platform::random_bytes(k.data(), k.size());
  std::string text = common::base64_encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
  auto stored = platform::keyring_store(p.account(), "Quillbrook settings key", text, k_keyring_timeout);
  platform::wipe(text.data(), text.size());
  if (!stored) return fail("config", "the Secret Service refused the key: " + stored.error().message);
  if (auto r = remember_backend(p, k_backend_keyring); !r) {
    common::log_line("[config] could not remember the key backend: " + r.error().describe());
  }
  return k;
}

// The key of the current program folder. With `create`, a missing key is
// made (in the keyring when one answers, else in the key file); without it,
// a missing key is a failure (the secrets cannot be read).
result<key_bytes> settings_key(bool create) {
  if (!platform::crypto_ready()) return fail("config", "libsodium could not be initialised");
  auto folder = common::app_data_dir();
  if (!folder) return fail(folder.error());
  key_places p{*folder, *folder / "keys"};

  auto& c = cache();
  std::lock_guard lock(c.m);
  if (c.folder != p.folder) {
    if (c.key) platform::wipe(c.key->data(), c.key->size());
    c.key.reset();
    c.keyring_failure.clear();
    c.folder = p.folder;
  }
  if (c.key) return *c.key;

  std::optional<std::string> remembered;
  if (!file_backend_forced()) {
    auto note = remembered_backend(p);
    if (!note) return fail(note.error());
    remembered = std::move(*note);
  }
  bool use_file = file_backend_forced() || (remembered && *remembered == k_backend_file);
  bool use_keyring = !use_file && remembered && *remembered == k_backend_keyring;

  result<key_bytes> key = fail("config", "no key has been made yet");
  if (use_file) {
    auto k = read_key_file(p);
    if (!k) return fail(k.error());
    if (*k) key = **k;
    else if (create) key = create_key_file(p);
  } else if (use_keyring) {
    auto k = keyring_key(p);
    if (!k) return fail(k.error());
    if (*k) key = **k;
    else if (create) key = create_keyring_key(p);
    else key = fail("config", "the keyring holds no key for this folder");
  } else {
    // Nothing remembered: a key file left without its note, then the keyring.
    auto f = read_key_file(p);
    if (!f) return fail(f.error());
    if (*f) {
      key = **f;
    } else {
      auto k = keyring_key(p);
      if (k && *k) {
        key = **k;
      } else if (create) {
        if (k) key = create_keyring_key(p);
        if (!key) {
          common::log_line("[config] keeping the settings key in a key file: " + key.error().message);
          key = create_key_file(p);
        }
      }
    }
  }
  if (!key) return key;
  c.folder = p.folder;
  c.key = *key;
  return key;
}

}  // namespace


std::string secret_key_backend() {
  auto folder = common::app_data_dir();
  if (!folder) return "none";
  if (file_backend_forced()) return std::string(k_backend_file);
  auto r = remembered_backend({*folder, *folder / "keys"});
  if (!r) return "unknown";
  return r->value_or("none");
}

void forget_secret_key_for_testing() {
  auto& c = cache();
  std::lock_guard lock(c.m);
  if (c.key) platform::wipe(c.key->data(), c.key->size());
  c.key.reset();
  c.folder.clear();
  c.keyring_failure.clear();
}

result<decoded_secret> decrypt_secret(std::string_view stored) {
  if (stored.empty()) return decoded_secret{};
  if (stored.starts_with(k_prefix)) {
    auto raw = common::base64_decode(stored.substr(k_prefix.size()));
    if (!raw) return fail("config", "Invalid encrypted secret payload: " + raw.error().message);
    if (raw->size() < platform::sealed_overhead) {
      return fail("config", "DPAPI unprotect failed: the protected value is too short");
    }
    auto key = settings_key(false);
    if (!key) return fail("config", "DPAPI unprotect failed: " + key.error().message);
    auto opened = platform::unseal(*raw, *key);
    if (!opened) {
      return fail("config", "DPAPI unprotect failed: the value was protected with another key or is damaged");
    }
    std::string plain = std::move(*opened);
    std::size_t bad = 0;
    if (!common::valid_utf8(plain, &bad)) {
      platform::wipe(plain.data(), plain.size());
      return fail("config", fmt::format("Decrypted secret is not valid UTF-8: invalid utf-8 sequence at index {}", bad));
    }
    return decoded_secret{std::move(plain), true};
  }
  if (stored.starts_with("keychain:")) return fail("config", "Missing encrypted secret prefix");
  return decoded_secret{std::string(stored), false};
}

result<std::string> encrypt_secret(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto key = settings_key(true);
  if (!key) return fail("config", "DPAPI protect failed: " + key.error().message);
  return std::string(k_prefix) + common::base64_encode(platform::seal(plain, *key));
}

}  // namespace qbk::config
