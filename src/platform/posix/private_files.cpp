#include "platform/private_files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/random.hpp"

namespace qbk::platform {
namespace {

unexpected_error os_fail(int err, std::string where) { return fail("os", std::strerror(err), std::move(where), err); }

}  // namespace

long file_exists_code() { return EEXIST; }
long file_missing_code() { return ENOENT; }

result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail("os", ec.message(), dir.parent_path().string(), ec.value());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_fail(errno, dir.string());
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return os_fail(errno, dir.string());
  if (!S_ISDIR(st.st_mode)) return fail("os", "not a folder", dir.string(), ENOTDIR);
  if (st.st_uid != ::geteuid()) return fail("os", "folder belongs to another user", dir.string(), EPERM);
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return os_fail(errno, dir.string());
  return {};
}

result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temp = path;
  temp += "." + common::random_hex(8) + ".tmp";
  common::fd_guard f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) return os_fail(errno, temp.string());
  auto written = common::write_all_fd(f.fd, bytes, "write");
  if (written && ::fsync(f.fd) != 0) written = os_fail(errno, "fsync");
  ::close(f.release());
  if (written && ::link(temp.c_str(), path.c_str()) != 0) written = os_fail(errno, path.string());
  ::unlink(temp.c_str());
  if (!written) return written;
  auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  common::fd_guard d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

result<std::string> read_file_no_follow(const std::filesystem::path& path, std::size_t max_bytes) {
  common::fd_guard f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) return os_fail(errno, path.string());
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return os_fail(errno, path.string());
  if (!S_ISREG(st.st_mode)) return fail("os", "not a regular file", path.string(), EINVAL);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno, path.string());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return fail("os", "file too large", path.string(), EFBIG);
  }
  return out;
}

}  // namespace qbk::platform
