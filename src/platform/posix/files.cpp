/*
 * Reads whole regular files into memory under a size cap, sorts failed reads by cause, and pushes
 * written streams to disk. read_file_patiently runs read_file in a loop and lets read_failure_of
 * decide from the error code whether another try is worthwhile, so the codes read_file reports and
 * the switch there must stay in step. No state is shared between calls.
 */
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbk::platform {
namespace {

qbk::unexpected_error os_fail(int err, const std::filesystem::path& where) {
  return fail("os", std::strerror(err), where.string(), err);
}

}  // namespace

long file_missing_code() { return ENOENT; }
long file_not_regular_code() { return EINVAL; }
long file_too_large_code() { return EFBIG; }

result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a pipe planted under the name must not wait for a
  // writer. O_NOFOLLOW: a link must not lead our reader elsewhere.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  // Reported as EINVAL rather than ELOOP, so read_failure_of sorts a link as not_regular; ELOOP
  // itself would end up as refused.
  if (fd < 0 && errno == ELOOP) return fail("os", "not a regular file (a link)", path.string(), EINVAL);
  if (fd < 0) return os_fail(errno, path);
  // The error passed in is built before this runs, so errno is read before close can change it.
  auto closed = [fd](auto&& value) {
    ::close(fd);
    return std::forward<decltype(value)>(value);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return closed(os_fail(errno, path));
  // A device such as /dev/zero never ends; a pipe or socket may never answer.
  if (!S_ISREG(st.st_mode)) return closed(fail("os", "not a regular file", path.string(), EINVAL));
  // The cap is inclusive: with max_bytes 10, a file of 10 bytes passes and one of 11 fails before
  // anything is read.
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

read_failure read_failure_of(const error& e) {
  if (e.category != "os") return read_failure::refused;
  switch (e.code) {
    case ENOENT: return read_failure::missing;
    case EINVAL: return read_failure::not_regular;  // read_file's own code for it
    case EFBIG:
    case EOVERFLOW: return read_failure::too_large;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
    case EIO:
    case EBUSY: return read_failure::passing;
    default: return read_failure::refused;
  }
}

result<std::string> read_file_patiently(const std::filesystem::path& path, std::size_t max_bytes,
                                        std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::chrono::milliseconds pause{10};
  for (;;) {
    auto bytes = read_file(path, max_bytes);
    if (bytes || read_failure_of(bytes.error()) != read_failure::passing) return bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return bytes;
    // With a patience of 100 ms and instant reads the sleeps are 10, 20, 40 and then 30 ms, cut to
    // the deadline, followed by one last try. A patience of zero still reads once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

result<void> sync_file(std::FILE* f) {
  // The flush comes first because fsync covers only what stdio has already handed to the kernel.
  if (std::fflush(f) != 0) return fail("os", std::strerror(errno ? errno : EIO), "flushing a file", errno);
  while (::fsync(::fileno(f)) != 0) {
    if (errno == EINTR) continue;
    // Pipes and character devices cannot be synced; there is nothing to lose.
    if (errno == EINVAL || errno == EROFS) break;
    return fail("os", std::strerror(errno), "syncing a file", errno);
  }
  return {};
}

}  // namespace qbk::platform
