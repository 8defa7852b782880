#include "common/files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>


namespace qbk::common {
namespace {

qbk::unexpected_error os_fail(int err, const std::filesystem::path& where) {
  return fail("os", std::strerror(err), where.string(), err);
}

unexpected_error step_fail(int err, const char* step) { return fail("os", std::strerror(err), step, err); }

}  // namespace

fd_guard::~fd_guard() {
  if (fd >= 0) ::close(fd);
}

result<void> write_all_fd(int fd, std::string_view bytes, const std::filesystem::path& where) {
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
  return write_all_fd(fd_, bytes, {});
}

namespace {

result<void> write_temp_and_rename(const std::filesystem::path& target, const std::filesystem::path& temp, int fd,
                                   std::string_view bytes, unsigned mode, write_step_hook hook) {
  auto at = [&](write_step s) {
    if (hook) hook(s);
  };
  fd_guard f{fd};
  // The umask may have cleared bits of `mode`; it must not have added any.
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) return step_fail(errno, "chmod");
  at(write_step::temp_created);
  const std::size_t half = bytes.size() / 2;
  if (auto r = write_all_fd(f.fd, bytes.substr(0, half), "write"); !r) return r;
  at(write_step::temp_half_written);
  if (auto r = write_all_fd(f.fd, bytes.substr(half), "write"); !r) return r;
  at(write_step::temp_written);
  // Without this a crash soon after the rename can leave an empty target:
  // the rename may reach the disk before the data does.
  if (::fsync(f.fd) != 0) return step_fail(errno, "fsync");
  if (::close(f.release()) != 0) return step_fail(errno, "close");
  at(write_step::temp_synced);
  if (::rename(temp.c_str(), target.c_str()) != 0) return step_fail(errno, "rename");
  return {};
}

}  // namespace

result<void> write_via_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, unsigned mode, write_step_hook hook) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  // Not created: whatever is under that name is not ours to remove.
  if (fd < 0) return step_fail(errno, "create");
  if (auto r = write_temp_and_rename(target, temp, fd, bytes, mode, hook); !r) {
    // A failed save (a full disk, a folder in the target's place) must not
    // leave its temporary file behind: they would pile up with every retry.
    ::unlink(temp.c_str());
    return r;
  }
  if (hook) hook(write_step::renamed);
  // Makes the rename itself durable.
  auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  fd_guard d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  if (hook) hook(write_step::folder_synced);
  return {};
}

std::size_t remove_stale_temp_files(const std::filesystem::path& dir,
                                    const std::function<bool(std::string_view name)>& is_ours) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_ours(name)) continue;
    // lstat: a link under our name is not followed, a folder or pipe not touched.
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::tm local_tm(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail("os", ec.message(), dir.parent_path().string(), ec.value());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_fail(errno, dir);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return os_fail(errno, dir);
  if (!S_ISDIR(st.st_mode)) return fail("os", "not a folder", dir.string(), ENOTDIR);
  if (st.st_uid != ::geteuid()) return fail("os", "folder belongs to another user", dir.string(), EPERM);
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return os_fail(errno, dir);
  return {};
}

}  // namespace qbk::common
