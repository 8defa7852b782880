// Files that hold the key that protects the user's secrets: owner-only
// folders and files created exclusively, and reading without following
// links. (Whole-file replacement is common/files.hpp's.)
// POSIX behind this header only. All functions: any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

// Creates `dir` (and missing parents with the default mode) and makes `dir`
// itself mode 0700. Fails when `dir` is a link or not a folder.
result<void> ensure_private_dir(const std::filesystem::path& dir);

// Publishes `bytes` at `path` with mode 0600 only if nothing is there yet:
// the bytes go to an exclusive temporary file first and are then linked into
// place, so no reader ever sees a partly written file. A path that exists
// already fails with code EEXIST (see file_exists_code).
result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes);
long file_exists_code();

// Reads a regular file of at most `max_bytes`, never through a link.
// A missing file fails with code ENOENT (see file_missing_code).
result<std::string> read_file_no_follow(const std::filesystem::path& path, std::size_t max_bytes);
long file_missing_code();

}  // namespace qbk::platform
