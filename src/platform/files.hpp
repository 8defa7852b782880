// File operations that need more than std::filesystem offers: the one reader
// of our own files, an append-only log file with a chosen mode, whole-file
// replacement through a temporary sibling, and the local time of day. POSIX
// behind this header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

// An open file descriptor for appending; closes itself. Move-only.
class append_file {
 public:
  append_file() = default;
  append_file(append_file&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  append_file& operator=(append_file&& o) noexcept;
  append_file(const append_file&) = delete;
  append_file& operator=(const append_file&) = delete;
  ~append_file();

  // any thread. Opens `path` for appending, creating it with `mode` (before
  // the umask) when missing. An existing file keeps its mode. A link, pipe,
  // device or folder at `path` is refused, never written through.
  static result<append_file> open(const std::filesystem::path& path, unsigned mode);

  // The file's size now, from the open descriptor.
  result<std::uint64_t> size() const;

  // Writes every byte or fails; retries short writes and EINTR.
  result<void> write_all(std::string_view bytes) const;
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// any thread. Writes out the stream's buffer and asks the system to put the
// file's data on the disk (fsync), so a crash or power loss right after a
// recording ends keeps what was recorded.
result<void> sync_file(std::FILE* f);

// any thread. Replaces `path` with `bytes` so that a reader, or a crash at any
// moment, sees either the old file or the whole new one: writes a hidden
// temporary sibling created with `mode`, fsyncs it, renames it over `path` and
// fsyncs the folder. The temporary file is removed on failure.
result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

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

// any thread. The calendar fields of `t` in the machine's time zone.
std::tm local_tm(std::time_t t);

}  // namespace qbk::platform
