#include "common/paths.hpp"

#include "common/files.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace qbk::common {
namespace fs = std::filesystem;

namespace {

bool owned_by_us(const fs::path& dir) {
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// An environment value usable as a base folder: set, non-empty and absolute.
bool usable(const char* value) { return value != nullptr && value[0] == '/'; }

result<fs::path> created(const fs::path& dir, const char* failure_prefix) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories reports "exists" for a regular file in the way; a
  // folder that already exists is no failure.
  if (ec || !fs::is_directory(dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return fail("os", std::string(failure_prefix) + ec.message(), dir.string(), ec.value());
  }
  return dir;
}

}  // namespace

std::optional<fs::path> xdg_base_dir(const char* variable, const fs::path& under_home) {
  if (const char* v = std::getenv(variable); usable(v)) return fs::path(v);
  if (const char* home = std::getenv("HOME"); usable(home)) return fs::path(home) / under_home;
  return std::nullopt;
}

result<fs::path> data_home_dir() {
  if (auto dir = xdg_base_dir("XDG_DATA_HOME", fs::path(".local") / "share")) return *dir;
  return fail("config", k_no_app_data_dir);
}

result<fs::path> app_data_dir() {
  auto base = data_home_dir();
  if (!base) return fail(base.error());
  return *base / "Quillbrook";
}

result<fs::path> former_app_data_dir() {
  auto base = data_home_dir();
  if (!base) return fail(base.error());
  return *base / "Tolvaring";
}

result<fs::path> audio_dir() {
  auto app = app_data_dir();
  if (!app) return fail(app.error());
  const fs::path dir = *app / "audio";
  // Owner-only like the settings: the recordings are the user's voice. An
  // older folder made 0755 is tightened here.
  if (auto made = common::ensure_private_dir(dir); !made)
    return fail("os", "Could not create audio dir: " + made.error().message, dir.string(), made.error().code);
  return dir;
}

result<fs::path> meetings_dir() {
  auto app = app_data_dir();
  if (!app) return fail(app.error());
  const fs::path dir = *app / "meetings";
  constexpr const char* prefix = "Failed to create meetings directory: ";
  if (auto made = created(dir, prefix); !made) return made;
  // Both sides of every call are in there: owner-only, like audio/. A folder
  // the user moved elsewhere and linked here is kept and made owner-only
  // where it lies; one of another user is left alone.
  std::error_code ec;
  const auto st = fs::status(dir, ec);
  if (!ec && (st.permissions() & fs::perms::mask) != fs::perms::owner_all && owned_by_us(dir)) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail("os", prefix + ec.message(), dir.string(), ec.value());
  }
  return dir;
}

}  // namespace qbk::common
