/*
 * Builds the file under a random temporary name beside the target, syncs it, then gives it the
 * final name with a hard link; the first failure is carried in one result past the clean-up.
 */
#include "platform/private_files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/files.hpp"
#include "platform/crypto.hpp"

namespace qbk::platform {
namespace {

unexpected_error os_fail(int err, std::string where) { return fail("os", std::strerror(err), std::move(where), err); }

}  // namespace

long file_exists_code() { return EEXIST; }

result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temp = path;
  temp += "." + platform::random_hex(8) + ".tmp";
  common::fd_guard f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) return os_fail(errno, temp.string());
  auto written = common::write_all_fd(f.fd, bytes, "write");
  if (written && ::fsync(f.fd) != 0) written = os_fail(errno, "fsync");
  ::close(f.release());
  // Unlike rename, link fails with EEXIST instead of replacing a file already there.
  if (written && ::link(temp.c_str(), path.c_str()) != 0) written = os_fail(errno, path.string());
  ::unlink(temp.c_str());
  if (!written) return written;
  auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // Syncs the folder entry too; a failure here is ignored, since the file is already in place.
  common::fd_guard d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

}  // namespace qbk::platform
