// File operations that need more than std::filesystem offers: an append-only
// log file with a chosen mode, whole-file replacement through a temporary
// sibling the caller names (platform::replace_file names it at random), and
// the local time of day. The C library only (POSIX), no service library.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::common {

// A file descriptor that closes itself at the end of its scope, so no return
// path leaks it; release() hands it over.
struct fd_guard {
  int fd = -1;
  ~fd_guard();
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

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

// The points of write_via_temp, in order. Tests stop a child process at each
// one to show that a crash anywhere leaves the old or the new target.
enum class write_step { temp_created, temp_half_written, temp_written, temp_synced, renamed, folder_synced };
using write_step_hook = void (*)(write_step);

// Writes `bytes` to `temp` (created exclusively with `mode`, never through a
// link), fsyncs it, renames it over `target` and fsyncs the folder, so that a
// crash or power loss at any moment leaves either the old or the whole new
// target. On failure the error names the step ("write", "rename", ...) in
// `where`, and `temp` is removed once this call created it (a name that
// already existed is not ours and is left alone). Only a crash leaves `temp`
// behind: see remove_stale_temp_files.
// any thread.
result<void> write_via_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, unsigned mode, write_step_hook hook = nullptr);

// any thread. Writes every byte of `bytes` to the open descriptor `fd`,
// retrying short writes and EINTR; a failure names `where`.
result<void> write_all_fd(int fd, std::string_view bytes, const std::filesystem::path& where);

// Removes the temporary files a crash left in `dir` (not its sub-folders):
// regular files whose name `is_ours` accepts. Links, folders, pipes and
// every other name are never touched. Only while no save into `dir` runs
// (at start, under the writer's lock). Answers how many were removed.
// any thread.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir,
                                    const std::function<bool(std::string_view name)>& is_ours);

// any thread. The calendar fields of `t` in the machine's time zone.
std::tm local_tm(std::time_t t);

// Creates `dir` (and missing parents with the default mode) and makes `dir`
// itself mode 0700. Fails when `dir` is a link or not a folder.
result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace qbk::common
