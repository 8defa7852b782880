/*
 * Reads the descriptor limits, sets soft to hard when they differ, falls back to a fixed ceiling
 * if an unlimited value is refused, and reads the limits again for the answer.
 */
#include "platform/process_limits.hpp"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace qbk::platform {
namespace {

// The kernel's default ceiling on descriptors per process (fs.nr_open); a
// hard limit of "unlimited" cannot be the soft one.
constexpr rlim_t k_nr_open_default = 1u << 20;

unexpected_error os_fail(int err, const char* where) { return fail("os", std::strerror(err), where, err); }

}  // namespace

result<open_file_limit> raise_open_file_limit() {
  struct rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return os_fail(errno, "getrlimit(RLIMIT_NOFILE)");
  if (rl.rlim_cur != rl.rlim_max) {
    struct rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) != 0) {
      // The fallback needs an unlimited hard limit and must raise the soft one: from 1024 it goes
      // to 1048576, while a soft limit already at 1048576 or more returns the error.
      if (rl.rlim_max != RLIM_INFINITY || k_nr_open_default <= rl.rlim_cur)
        return os_fail(errno, "setrlimit(RLIMIT_NOFILE)");
      want.rlim_cur = k_nr_open_default;
      if (::setrlimit(RLIMIT_NOFILE, &want) != 0) return os_fail(errno, "setrlimit(RLIMIT_NOFILE)");
    }
  }
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return os_fail(errno, "getrlimit(RLIMIT_NOFILE)");
  return open_file_limit{static_cast<std::uint64_t>(rl.rlim_cur), static_cast<std::uint64_t>(rl.rlim_max)};
}

}  // namespace qbk::platform
