// A new file written beside another one and then renamed over it, for
// replacing a file that may be in use (the running program): the old inode
// stays valid for whoever has it open, and the path switches atomically.
// POSIX behind this header only.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

// Owns one temporary file in the folder of `beside`; removes it on
// destruction unless kept. Move-only. One thread at a time.
class sibling_file {
 public:
  // Creates "<folder>/.<name>.<tag>-XXXXXX", readable and writable by the owner
  // only. Fails (category "os", errno code) when the folder is not writable.
  static result<sibling_file> create(const std::filesystem::path& beside, std::string_view tag);
  sibling_file(sibling_file&& o) noexcept;
  sibling_file& operator=(sibling_file&&) = delete;
  sibling_file(const sibling_file&) = delete;
  ~sibling_file();

  const std::filesystem::path& path() const { return path_; }
  result<void> write(std::string_view bytes);
  // Sets the permission bits, flushes the content to the disk and closes it.
  result<void> finish(unsigned mode);
  // Leaves the file in place after destruction.
  void keep() { keep_ = true; }

 private:
  sibling_file(std::filesystem::path p, int fd) : path_(std::move(p)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

// Renames `from` over `to` (same file system) and syncs the folder of `to`.
result<void> rename_and_sync(const std::filesystem::path& from, const std::filesystem::path& to);

// The permission bits of an existing file (0755 for a usual program).
result<unsigned> file_mode(const std::filesystem::path& path);

// any thread. Whether this process may create files in `dir`: false for a
// folder of another user, one on a read-only mount, or a missing one.
bool can_write_folder(const std::filesystem::path& dir);

}  // namespace qbk::platform
