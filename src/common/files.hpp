// File operations that need more than std::filesystem offers: an append-only
// log file with a chosen mode, whole-file replacement through a temporary
// sibling, and the local time of day. The C library only (POSIX), no
// service library.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::common {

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
  // the umask) when missing. An existing file keeps its mode.
  static result<append_file> open(const std::filesystem::path& path, unsigned mode);

  // Writes every byte or fails; retries short writes and EINTR.
  result<void> write_all(std::string_view bytes) const;
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// any thread. Replaces `path` with `bytes` so that a reader, or a crash at any
// moment, sees either the old file or the whole new one: writes a hidden
// temporary sibling created with `mode`, fsyncs it, renames it over `path` and
// fsyncs the folder. The temporary file is removed on failure.
result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// any thread. The calendar fields of `t` in the machine's time zone.
std::tm local_tm(std::time_t t);

}  // namespace qbk::common
