#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qbk::platform {
namespace {

qbk::unexpected_error os_fail(int err, const std::filesystem::path& where) {
  return fail("os", std::strerror(err), where.string(), err);
}

result<void> write_fd(int fd, std::string_view bytes, const std::filesystem::path& where) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno, where);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

result<void> sync_file(std::FILE* f) {
  if (std::fflush(f) != 0) return fail("os", std::strerror(errno ? errno : EIO), "flushing a file", errno);
  while (::fsync(::fileno(f)) != 0) {
    if (errno == EINTR) continue;
    // Pipes and character devices cannot be synced; there is nothing to lose.
    if (errno == EINVAL || errno == EROFS) break;
    return fail("os", std::strerror(errno), "syncing a file", errno);
  }
  return {};
}

append_file& append_file::operator=(append_file&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

append_file::~append_file() {
  if (fd_ >= 0) ::close(fd_);
}

result<append_file> append_file::open(const std::filesystem::path& path, unsigned mode) {
  // O_NOFOLLOW: a link planted under our name would get our lines appended
  // to whatever it names. O_NONBLOCK: opening a pipe without a reader would
  // wait forever.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  static_cast<mode_t>(mode));
  if (fd < 0) return os_fail(errno, path);
  append_file f;
  f.fd_ = fd;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return os_fail(errno, path);
  if (!S_ISREG(st.st_mode)) return fail("os", "not a regular file", path.string(), EINVAL);
  return f;
}

result<std::uint64_t> append_file::size() const {
  if (fd_ < 0) return fail("os", "file not open");
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return os_fail(errno, {});
  return static_cast<std::uint64_t>(st.st_size);
}

result<void> append_file::write_all(std::string_view bytes) const {
  if (fd_ < 0) return fail("os", "file not open");
  return write_fd(fd_, bytes, {});
}

result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // Hidden and ending in .tmp, so nothing that lists the folder for its own
  // files (meeting records, recordings) ever takes it for one.
  const auto tmp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), random_suffix());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return os_fail(errno, tmp);
  auto written = write_fd(fd, bytes, tmp);
  if (written && ::fsync(fd) != 0) written = os_fail(errno, tmp);
  if (::close(fd) != 0 && written) written = os_fail(errno, tmp);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_fail(err, path);
  }
  // Without this the rename itself may be lost on power failure.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

long file_missing_code() { return ENOENT; }
long file_not_regular_code() { return EINVAL; }
long file_too_large_code() { return EFBIG; }

result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a pipe planted under the name must not wait for a
  // writer. O_NOFOLLOW: a link must not lead our reader elsewhere.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) return fail("os", "not a regular file (a link)", path.string(), EINVAL);
  if (fd < 0) return os_fail(errno, path);
  auto closed = [fd](auto&& value) {
    ::close(fd);
    return std::forward<decltype(value)>(value);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return closed(os_fail(errno, path));
  // A device such as /dev/zero never ends; a pipe or socket may never answer.
  if (!S_ISREG(st.st_mode)) return closed(fail("os", "not a regular file", path.string(), EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return closed(fail("os", "file too large", path.string(), EFBIG));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return closed(os_fail(errno, path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (out.size() > max_bytes) return closed(fail("os", "file too large", path.string(), EFBIG));
  }
  ::close(fd);
  return out;
}

std::tm local_tm(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace qbk::platform
