// Files that hold the key that protects the user's secrets: owner-only
// files created exclusively. (Owner-only folders and whole-file replacement
// are common/files.hpp's.)
// POSIX behind this header only. All functions: any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

// Publishes `bytes` at `path` with mode 0600 only if nothing is there yet:
// the bytes go to an exclusive temporary file first and are then linked into
// place, so no reader ever sees a partly written file. A path that exists
// already fails with code EEXIST (see file_exists_code).
result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes);
long file_exists_code();

}  // namespace qbk::platform
