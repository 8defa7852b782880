// The one reader of our own files. POSIX behind this header only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace qbk::platform {

// any thread. The whole content of one of our own files: a regular file of at
// most `max_bytes`, never through a link (the last component) and never
// blocking. A pipe, device, socket or folder planted under the name fails
// instead of hanging the caller or feeding it without end. The error carries
// the system's text ("No such file or directory") and its code; see
// file_missing_code, file_not_regular_code and file_too_large_code.
result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);
long file_missing_code();
long file_not_regular_code();
long file_too_large_code();

// any thread. Writes out the stream's buffer and asks the system to put the
// file's data on the disk (fsync), so a crash or power loss right after a
// recording ends keeps what was recorded.
result<void> sync_file(std::FILE* f);

}  // namespace qbk::platform
