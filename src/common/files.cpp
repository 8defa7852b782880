#include "common/files.hpp"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qbk::common {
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
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return os_fail(errno, path);
  append_file f;
  f.fd_ = fd;
  return f;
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

std::tm local_tm(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace qbk::common
