// Writes that the system refuses, for tests of what a full disk does to a
// writer.
//
// small_disk: a tmpfs mounted on a folder for as long as the object lives,
// with exactly `free_bytes` (whole pages) left free; the rest is taken by a
// file named ".filler" in it. Mounting needs root (CI runs the tests as
// root); without it, `why_not()` says why and the test skips.
//
// scoped_file_size_limit: the process's file size limit (RLIMIT_FSIZE)
// lowered while the object lives, with SIGXFSZ ignored, so that a write past
// the limit fails with EFBIG ("File too large") as a full disk fails with
// ENOSPC. It applies to every file the process writes: use it only in a test
// with no other threads running, around the writes under test.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace qbk::test {

class scoped_file_size_limit {
 public:
  explicit scoped_file_size_limit(std::size_t bytes);
  ~scoped_file_size_limit();
  scoped_file_size_limit(const scoped_file_size_limit&) = delete;
  scoped_file_size_limit& operator=(const scoped_file_size_limit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

class small_disk {
 public:
  static constexpr std::size_t page = 4096;

  // Mounts on `at` (created when missing; it must be empty).
  small_disk(const std::filesystem::path& at, std::size_t free_bytes);
  ~small_disk();
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace qbk::test
