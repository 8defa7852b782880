// The process's limit on open file descriptors.
// POSIX behind this header only.
#pragma once

#include <cstdint>

#include "common/result.hpp"

namespace qbk::platform {

struct open_file_limit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// start-up thread, before other threads start. Raises the soft limit on open
// file descriptors to the hard one. The inherited soft limit (often 1,024)
// is meant for programs that still use select(); ours waits with poll and
// epoll only, and keeps sockets (loopback listeners, streams, the web
// processes' channels) and settings reads open side by side, so a burst of
// connections must not starve a read of our own files. Answers the limits as
// they are afterwards.
result<open_file_limit> raise_open_file_limit();

}  // namespace qbk::platform
