// Files that hold the user's settings and the key that protects their
// secrets: replacement through a named temporary sibling with every step
// made durable, and owner-only folders and files created exclusively.
// POSIX behind this header only. All functions: any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

// The points of write_via_temp, in order. Tests stop a child process at each
// one to show that a crash anywhere leaves the old or the new target.
enum class write_step { temp_created, temp_half_written, temp_written, temp_synced, renamed, folder_synced };
using write_step_hook = void (*)(write_step);

// Writes `bytes` to `temp` (created exclusively with `mode`, never through a
// link), fsyncs it, renames it over `target` and fsyncs the folder, so that a
// crash or power loss at any moment leaves either the old or the whole new
// target. On failure the error names the step ("write", "rename", ...) in
// `where`, and `temp` is left as it is for the caller to judge.
result<void> write_via_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, unsigned mode, write_step_hook hook = nullptr);

// Creates `dir` (and missing parents with the default mode) and makes `dir`
// itself mode 0700. Fails when `dir` is a link or not a folder.
result<void> ensure_private_dir(const std::filesystem::path& dir);

// Publishes `bytes` at `path` with mode 0600 only if nothing is there yet:
// the bytes go to an exclusive temporary file first and are then linked into
// place, so no reader ever sees a partly written file. A path that exists
// already fails with code EEXIST (see file_exists_code).
result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes);
long file_exists_code();

}  // namespace qbk::platform
