// Streams over our own files (recorded tracks and the like) for readers and
// writers that work through stdio: opened with the rule of every file of
// ours (platform::read_file): never through a link (the last component),
// never blocking in the open, regular files only. A pipe, device or socket
// planted under the name fails at once instead of holding the caller's
// thread. POSIX behind this header only. All functions: any thread.
#pragma once

#include <cstdio>
#include <filesystem>

#include "common/result.hpp"

namespace qbk::platform {

// An open stdio stream; closes itself. Move-only.
class file_stream {
 public:
  file_stream() = default;
  explicit file_stream(std::FILE* f) : f_(f) {}
  file_stream(file_stream&& o) noexcept : f_(o.release()) {}
  file_stream& operator=(file_stream&& o) noexcept;
  file_stream(const file_stream&) = delete;
  file_stream& operator=(const file_stream&) = delete;
  ~file_stream();

  std::FILE* get() const { return f_; }
  // Hands the stream over; the caller closes it.
  std::FILE* release();

 private:
  std::FILE* f_ = nullptr;
};

enum class stream_access { read, read_write };

// An existing regular file, for reading (or reading and writing in place).
// Failures carry the system's text and code; anything but a regular file
// fails with "not a regular file" and file_not_regular_code(), and so does a
// file opened for writing in place that has more than one (hard) link: its
// other names may lie outside our folders.
result<file_stream> open_file_stream(const std::filesystem::path& path, stream_access access);

// A new file at `path` for writing, with exactly `mode` (the umask takes
// nothing away), so owner-only files stay owner-only. A regular file already
// there loses this name first (never written through: its other links keep
// their content); a link, device, pipe or folder there fails with
// file_not_regular_code() and stays. Created with O_EXCL and O_NOFOLLOW.
result<file_stream> create_file_stream(const std::filesystem::path& path, unsigned mode);

// Gives the regular file at `path` exactly `mode` when it has another; true
// when it changed. A link, a file with more than one (hard) link, or anything
// but a regular file is left as it is and fails with file_not_regular_code().
result<bool> set_file_mode(const std::filesystem::path& path, unsigned mode);

}  // namespace qbk::platform
