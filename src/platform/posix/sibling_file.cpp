/*
 * Lets a file be written under a temporary name in its target's folder and then moved over the
 * target. A sibling_file owns the open descriptor and the name: create makes both, write fills the
 * file, finish sets the mode, syncs and closes, and the destructor removes the name unless keep_
 * is set. Calling rename_and_sync after finish means the bytes are synced before the name changes.
 */
#include "platform/sibling_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qbk::platform {
namespace {

unexpected_error os_fail(const std::filesystem::path& where) {
  const int e = errno;
  return fail("os", std::strerror(e), where.string(), e);
}

}  // namespace

result<sibling_file> sibling_file::create(const std::filesystem::path& beside, std::string_view tag) {
  const auto folder = beside.parent_path();
  std::string pattern = (folder / ("." + beside.filename().string() + "." + std::string(tag) + "-XXXXXX")).string();
  // mkostemp fills in the six X characters inside pattern itself, so pattern holds the real name
  // afterwards.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return os_fail(folder);
  return sibling_file(std::filesystem::path(pattern), fd);
}

sibling_file::sibling_file(sibling_file&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), keep_(o.keep_) {
  // Leaves the moved-from object with nothing to close or delete.
  o.fd_ = -1;
  o.keep_ = true;
}

sibling_file::~sibling_file() {
  if (fd_ >= 0) ::close(fd_);
  if (!keep_ && !path_.empty()) ::unlink(path_.c_str());
}

result<void> sibling_file::write(std::string_view bytes) {
  if (fd_ < 0) return fail("os", "the file is closed", path_.string());
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(path_);
    // A write may be partial: if 4 of 10 bytes are taken, the next pass sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

result<void> sibling_file::finish(unsigned mode) {
  if (fd_ < 0) return fail("os", "the file is closed", path_.string());
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0 || ::fsync(fd_) != 0) return os_fail(path_);
  int fd = fd_;
  // Cleared before close, so the destructor cannot close the same number again even when close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) return os_fail(path_);
  return {};
}

result<void> rename_and_sync(const std::filesystem::path& from, const std::filesystem::path& target) {
  if (::rename(from.c_str(), target.c_str()) != 0) return os_fail(target);
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

result<unsigned> file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_fail(path);
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool can_write_folder(const std::filesystem::path& dir) {
  // access() answers for the real user, as the install will run, and sees a
  // read-only mount even for root.
  return !dir.empty() && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace qbk::platform
