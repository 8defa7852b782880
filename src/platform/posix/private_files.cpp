#include "platform/private_files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

namespace qbk::platform {
namespace {

unexpected_error os_fail(int err, std::string where) { return fail("os", std::strerror(err), std::move(where), err); }

// Closes on every return path.
struct fd_guard {
  int fd = -1;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

result<void> write_all(int fd, std::string_view bytes, const char* step) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno, step);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

long file_exists_code() { return EEXIST; }

result<void> write_via_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, unsigned mode, write_step_hook hook) {
  auto at = [&](write_step s) {
    if (hook) hook(s);
  };
  fd_guard f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode))};
  if (f.fd < 0) return os_fail(errno, "create");
  // The umask may have cleared bits of `mode`; it must not have added any.
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) return os_fail(errno, "chmod");
  at(write_step::temp_created);
  const std::size_t half = bytes.size() / 2;
  if (auto r = write_all(f.fd, bytes.substr(0, half), "write"); !r) return r;
  at(write_step::temp_half_written);
  if (auto r = write_all(f.fd, bytes.substr(half), "write"); !r) return r;
  at(write_step::temp_written);
  // Without this a crash soon after the rename can leave an empty target:
  // the rename may reach the disk before the data does.
  if (::fsync(f.fd) != 0) return os_fail(errno, "fsync");
  if (::close(f.release()) != 0) return os_fail(errno, "close");
  at(write_step::temp_synced);
  if (::rename(temp.c_str(), target.c_str()) != 0) return os_fail(errno, "rename");
  at(write_step::renamed);
  // Makes the rename itself durable.
  auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  fd_guard d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  at(write_step::folder_synced);
  return {};
}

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
  unsigned char rnd[8];
  if (sodium_init() < 0) return fail("os", "random source unavailable", path.string());
  randombytes_buf(rnd, sizeof rnd);
  auto temp = path;
  temp += fmt::format(".{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}.tmp", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                      rnd[5], rnd[6], rnd[7]);
  fd_guard f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) return os_fail(errno, temp.string());
  auto written = write_all(f.fd, bytes, "write");
  if (written && ::fsync(f.fd) != 0) written = os_fail(errno, "fsync");
  ::close(f.release());
  if (written && ::link(temp.c_str(), path.c_str()) != 0) written = os_fail(errno, path.string());
  ::unlink(temp.c_str());
  if (!written) return written;
  auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  fd_guard d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

}  // namespace qbk::platform
