#include "platform/files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qbk::platform {
namespace {

qbk::unexpected_error os_fail(int err, const std::filesystem::path& where) {
  return fail("os", std::strerror(err), where.string(), err);
}

}  // namespace

result<std::string> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a pipe planted under a file name must not hang the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_fail(errno, path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_fail(err, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace qbk::platform
