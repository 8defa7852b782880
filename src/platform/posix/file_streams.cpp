#include "platform/file_streams.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace qbk::platform {
namespace {

// Closes the descriptor on every way out unless released.
struct fd_owner {
  int fd = -1;
  ~fd_owner() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

unexpected_error os_fail(int err, const std::filesystem::path& where) {
  return fail("os", std::strerror(err), where.string(), err);
}

unexpected_error not_regular(const std::filesystem::path& where, const char* detail = "not a regular file") {
  return fail("os", detail, where.string(), file_not_regular_code());
}

// O_NONBLOCK keeps the open of a pipe from waiting for its other end;
// O_NOFOLLOW keeps a link from leading elsewhere. The descriptor is checked
// to be a regular file and put back into blocking mode for stdio.
result<int> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  fd_owner fd{::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode)};
  if (fd.fd < 0 && errno == ELOOP) return not_regular(path, "not a regular file (a link)");
  if (fd.fd < 0) return os_fail(errno, path);
  struct stat st{};
  if (::fstat(fd.fd, &st) != 0) return os_fail(errno, path);
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  const int fl = ::fcntl(fd.fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return os_fail(errno, path);
  return fd.release();
}

result<file_stream> as_stream(int fd, const char* how, const std::filesystem::path& path) {
  std::FILE* f = ::fdopen(fd, how);
  if (!f) {
    const int err = errno;
    ::close(fd);
    return os_fail(err, path);
  }
  return file_stream(f);
}

}  // namespace

file_stream& file_stream::operator=(file_stream&& o) noexcept {
  if (this != &o) {
    if (f_) std::fclose(f_);
    f_ = o.release();
  }
  return *this;
}

file_stream::~file_stream() {
  if (f_) std::fclose(f_);
}

std::FILE* file_stream::release() { return std::exchange(f_, nullptr); }

result<file_stream> open_file_stream(const std::filesystem::path& path, stream_access access) {
  const bool rw = access == stream_access::read_write;
  auto fd = open_regular(path, rw ? O_RDWR : O_RDONLY, 0);
  if (!fd) return fail(fd.error());
  if (rw) {
    // Written in place only when this is the file's one name (see set_file_mode).
    fd_owner guard{*fd};
    struct stat st{};
    if (::fstat(guard.fd, &st) != 0) return os_fail(errno, path);
    if (st.st_nlink > 1) return not_regular(path, "not a regular file (it has more than one link)");
    guard.release();
  }
  return as_stream(*fd, rw ? "r+b" : "rb", path);
}

result<file_stream> create_file_stream(const std::filesystem::path& path, unsigned mode) {
  // Never written through what is there: a hard link planted under the name
  // would carry the writes (and the truncation) to a file elsewhere. A
  // regular file's name is taken away (its other links keep their content),
  // anything else (a device, pipe, link or folder) is refused and stays, and
  // the new file is created exclusively, so nothing put there meanwhile is
  // opened either.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return not_regular(path, "not a regular file (a link)");
    if (!S_ISREG(st.st_mode)) return not_regular(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno, path);
  } else if (errno != ENOENT) {
    return os_fail(errno, path);
  }
  fd_owner fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode))};
  if (fd.fd < 0) return os_fail(errno, path);
  // The umask may have taken bits away.
  if (::fchmod(fd.fd, static_cast<mode_t>(mode)) != 0) return os_fail(errno, path);
  return as_stream(fd.release(), "wb", path);
}

result<bool> set_file_mode(const std::filesystem::path& path, unsigned mode) {
  auto fd = open_regular(path, O_RDONLY, 0);
  if (!fd) return fail(fd.error());
  fd_owner guard{*fd};
  struct stat st{};
  if (::fstat(guard.fd, &st) != 0) return os_fail(errno, path);
  // A file with another name elsewhere is not ours to change: a hard link
  // planted here would hand its mode over to a file outside the folder.
  if (st.st_nlink > 1) return not_regular(path, "not a regular file (it has more than one link)");
  if ((st.st_mode & 07777) == static_cast<mode_t>(mode)) return false;
  if (::fchmod(guard.fd, static_cast<mode_t>(mode)) != 0) return os_fail(errno, path);
  return true;
}

}  // namespace qbk::platform
