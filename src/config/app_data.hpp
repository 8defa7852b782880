// The one-time move from the former product's folder, and the expiry of kept
// dictation recordings. Both run once at start-up, before any worker thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace qbk::config {

// start-up thread. Copies <data home>/Tolvaring to <data home>/Quillbrook when
// the former folder exists and the program folder does not (that absence is
// the only guard: there is no marker file). Reports on standard error only;
// a failed copy removes the half-made program folder. The former folder is
// never changed.
void migrate_app_data();

// any thread. Copies the tree at `source` into `destination`, creating it.
// Symbolic links are copied as links and never followed, so nothing outside
// `source` is read; sockets, pipes and devices are skipped (opening a pipe
// would block). The first failure ends the copy with one of:
//   "Failed to create directory {destination}: {error}"
//   "Failed to read directory {source}: {error}"
//   "Failed to read dir entry: {error}"
//   "Failed to copy {source path} → {target path}: {error}"
result<void> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& destination);

// start-up thread. Deletes files directly in common::audio_dir() whose last write is
// strictly more than `days` whole days before now. Folders, links and
// anything in sub-folders are left alone; every failure is skipped silently.
void purge_old_audio(std::uint32_t days);

// The purge of one folder against a given "now"; purge_old_audio uses it.
void purge_audio_folder(const std::filesystem::path& dir, std::uint32_t days,
                        std::filesystem::file_time_type now);

}  // namespace qbk::config
