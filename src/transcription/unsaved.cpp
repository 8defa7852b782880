/*
 * Keeps a dictation's WAV file on disk under a name made from its time stamp, and moves or deletes
 * it once the outcome is known. The name is the only handle: each function works out the paths
 * from it again, so no state is held in memory between calls. Saving comes first; settling then
 * either renames the file up into the audio folder or deletes it. Recovery takes what an earlier
 * run left behind, using the same move and undoing it if the history entry fails.
 */
#include "transcription/unsaved.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "config/history.hpp"
#include "platform/files.hpp"

namespace qbk::transcription {
namespace {

namespace fs = std::filesystem;
using common::log_line;

constexpr std::size_t k_max_name_bytes = 64;

result<fs::path> unsaved_dir() {
  auto dir = common::audio_dir();
  if (!dir) return fail(dir.error());
  const fs::path unsaved = *dir / "unsaved";
  if (auto made = common::ensure_private_dir(unsaved); !made) {
    return fail("os", "Could not create the folder of unsaved recordings: " + made.error().message, unsaved.string(),
                made.error().code);
  }
  return unsaved;
}

// The name is checked before it becomes part of a path. As '/' is not an allowed character, the
// result lies directly in the unsaved folder.
result<fs::path> unsaved_path(std::string_view name) {
  if (!valid_recording_name(name)) return fail("transcription", fmt::format("No unsaved recording is named {}.", name));
  auto dir = unsaved_dir();
  if (!dir) return fail(dir.error());
  // The suffix is appended, not set with replace_extension, which would cut a name at the dot of
  // its fractional seconds.
  return *dir / (std::string(name) + ".wav");
}

}  // namespace

bool valid_recording_name(std::string_view name) {
  // The empty test must come before front(), which needs at least one character.
  if (name.empty() || name.size() > k_max_name_bytes || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
           c == '.';
  });
}

result<std::string> save_unsaved_recording(std::string_view wav, std::string_view stamp) {
  std::string name(stamp);
  // 2025-03-01T09:15:42.5+00:00 becomes 2025-03-01T09-15-42.5+00-00. Other characters outside the
  // allowed set are not replaced; they make the save fail.
  std::replace(name.begin(), name.end(), ':', '-');
  auto path = unsaved_path(name);
  if (!path) return fail(path.error());
  // Whole or not at all, and on the disk before the upload starts: the app
  // may be ended at any moment from here on.
  if (auto w = platform::replace_file(*path, wav, 0600); !w) {
    return fail("os", "Failed to write the recording: " + w.error().message, path->string(), w.error().code);
  }
  return name;
}

result<fs::path> kept_recording_of(std::string_view name) {
  auto dir = common::audio_dir();
  if (!dir) return fail(dir.error());
  return *dir / (std::string(name) + ".wav");
}

result<fs::path> keep_unsaved_recording(std::string_view name) {
  auto from = unsaved_path(name);
  if (!from) return fail(from.error());
  auto to = kept_recording_of(name);
  if (!to) return fail(to.error());
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is refused just like a missing file.
  if (!fs::is_regular_file(fs::symlink_status(*from, ec))) {
    return fail("transcription", fmt::format("No unsaved recording is named {}.", name));
  }
  fs::rename(*from, *to, ec);
  if (ec) return fail("os", "Failed to keep the recording: " + ec.message(), from->string(), ec.value());
  return *to;
}

void return_to_unsaved(std::string_view name) {
  auto from = kept_recording_of(name);
  auto to = unsaved_path(name);
  if (!from || !to) return;
  std::error_code ec;
  fs::rename(*from, *to, ec);
  if (ec) log_line(fmt::format("[transcribe] could not return {} to the unsaved recordings: {}", name, ec.message()));
}

void discard_unsaved_recording(std::string_view name) {
  auto path = unsaved_path(name);
  if (!path) return;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(*path, ec))) return;
  if (!fs::remove(*path, ec) && ec) log_line(fmt::format("[transcribe] could not delete the recording {}: {}", name, ec.message()));
}

void settle_unsaved_recording(std::string_view name, const std::optional<std::string>& entry_audio_path) {
  auto kept = kept_recording_of(name);
  // Paths are compared as written, not by the file they reach: another spelling of the kept path
  // counts as different and leads to deletion.
  if (kept && entry_audio_path && fs::path(*entry_audio_path) == *kept) {
    if (auto k = keep_unsaved_recording(name); !k) log_line("[transcribe] could not keep the recording: " + k.error().message);
    // Returns even when the move failed, so the recording is not deleted.
    return;
  }
  // The user does not keep recordings: its words are saved, it goes.
  discard_unsaved_recording(name);
}

void recover_unsaved_dictations() {
  auto dir = unsaved_dir();
  if (!dir) return;
  // Paths are gathered first because the second loop renames files out of the folder being listed.
  std::vector<fs::path> left;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const auto name = it->path().stem().string();
    if (it->path().extension() != ".wav" || !valid_recording_name(name)) continue;
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    left.push_back(it->path());
  }
  std::sort(left.begin(), left.end());
  for (const auto& path : left) {
    const std::string name = path.stem().string();
    std::error_code time_ec;
    // Read before the move, after which this path no longer exists.
    const auto written = fs::last_write_time(path, time_ec);
    const auto when = time_ec ? std::chrono::system_clock::now()
                              : std::chrono::file_clock::to_sys(written);
    auto kept = keep_unsaved_recording(name);
    if (!kept) {
      log_line("[transcribe] could not keep an unsaved recording: " + kept.error().message);
      continue;
    }
    config::history_input in;
    in.audio_path = kept->string();
    in.transcription_error = k_closed_before_saved;
    auto entry = config::add_history_entry(in, std::chrono::time_point_cast<std::chrono::system_clock::duration>(when));
    if (!entry) {
      log_line("[transcribe] could not add the history entry of an unsaved recording: " + entry.error().message);
      // Undoes the move above, so the next start finds the recording again.
      return_to_unsaved(name);
      continue;
    }
    log_line("[transcribe] a recording the app left unsaved is in the history to transcribe again: " + kept->string());
  }
}

}  // namespace qbk::transcription
