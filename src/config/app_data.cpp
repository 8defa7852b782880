#include "config/app_data.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/paths.hpp"

namespace qbk::config {
namespace fs = std::filesystem;

namespace {

// Migration messages bypass log_line: a log line would create the program
// folder, which is the migration's only "already done" mark.
void migration_message(const std::string& text) {
  const std::string line = "[migration] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

result<void> copy_dir_all(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec)
    return fail("os", fmt::format("Failed to create directory {}: {}", destination.string(), ec.message()),
                destination.string(), ec.value());

  fs::directory_iterator it(source, ec);
  if (ec)
    return fail("os", fmt::format("Failed to read directory {}: {}", source.string(), ec.message()), source.string(),
                ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return fail("os", fmt::format("Failed to read dir entry: {}", ec.message()), from.string(), ec.value());

    auto copy_failed = [&](const std::error_code& e) {
      return fail("os", fmt::format("Failed to copy {} \u2192 {}: {}", from.string(), to.string(), e.message()),
                  from.string(), e.value());
    };
    if (fs::is_symlink(st)) {
      // Following a link could pull in a tree from anywhere on the disk (or
      // loop); the link itself keeps the user's arrangement.
      fs::copy_symlink(from, to, ec);
      if (ec) return copy_failed(ec);
    } else if (fs::is_directory(st)) {
      if (auto r = copy_dir_all(from, to); !r) return r;
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return copy_failed(ec);
    }
    // Pipes, sockets and devices carry no data of ours; skipping them keeps
    // start-up from blocking on a pipe.
  }
  if (ec) return fail("os", fmt::format("Failed to read dir entry: {}", ec.message()), source.string(), ec.value());
  return {};
}

void migrate_app_data() {
  auto old_dir = common::former_app_data_dir();
  auto new_dir = common::app_data_dir();
  if (!old_dir || !new_dir) return;
  std::error_code ec;
  if (!fs::exists(*old_dir, ec)) return;
  // Anything at the new path, even a dangling link, means a program folder
  // (or the user's own arrangement) is already there: never merge into it.
  if (fs::exists(fs::symlink_status(*new_dir, ec))) return;
  if (ec && ec != std::errc::no_such_file_or_directory) return;

  migration_message(fmt::format("Migrating AppData from {} to {}", old_dir->string(), new_dir->string()));
  if (auto r = copy_dir_all(*old_dir, *new_dir); r) {
    migration_message("AppData migration complete (old dir left intact)");
  } else {
    migration_message(fmt::format("ERROR copying AppData: {}", r.error().message));
    fs::remove_all(*new_dir, ec);
  }
}

void purge_audio_folder(const fs::path& dir, std::uint32_t days, fs::file_time_type now) {
  std::error_code ec;
  // A link in place of the folder would lead the purge into someone else's
  // files: only the real folder is ours to clean.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // 64-bit seconds: u32 max days * 86400 does not fit in 32 bits.
  const std::chrono::seconds limit(static_cast<std::int64_t>(days) * 86400);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status st = it->symlink_status(entry_ec);
    // Only the recordings we keep: regular .wav files. Links, folders and
    // anything else the user put there stay.
    if (entry_ec || !fs::is_regular_file(st) || it->path().extension() != ".wav") continue;
    const auto written = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || written > now) continue;
    // Compared in whole seconds plus a remainder: the limit in nanoseconds
    // overflows 64 bits for long retention periods.
    const auto age = now - written;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(age);
    if (whole > limit || (whole == limit && age > whole)) fs::remove(it->path(), entry_ec);
  }
}

void purge_old_audio(std::uint32_t days) {
  auto dir = common::audio_dir();
  if (!dir) return;
  purge_audio_folder(*dir, days, fs::file_time_type::clock::now());
}

}  // namespace qbk::config
