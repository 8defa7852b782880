/*
 * Takes descriptors up to a lowered soft limit and holds them in fds_ until release() closes them.
 * If a delay is given, the helper thread is running before the first one is taken; it then waits
 * for exhausted_, sleeps and releases. m_ guards the list and both flags.
 */
#include "support/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace qbk::test {

descriptor_exhaustion::descriptor_exhaustion(unsigned limit, std::optional<std::chrono::milliseconds> give_back_after) {
  if (give_back_after) {
    giver_ = std::thread([this, delay = *give_back_after] {
      {
        std::unique_lock lock(m_);
        running_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return exhausted_; });
      }
      std::this_thread::sleep_for(delay);
      release();
    });
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return running_; });
  }
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = limit;
    if (::setrlimit(RLIMIT_NOFILE, &rl) == 0) {
      std::lock_guard lock(m_);
      for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          fds_.push_back(fd);
          continue;
        }
        // With any other error the process is not out of descriptors, so nothing is kept and
        // taken() gives 0.
        if (errno != EMFILE) {
          for (int taken : fds_) ::close(taken);
          fds_.clear();
        }
        break;
      }
    }
  }
  // Reached on every path, as the helper thread waits for this flag and the destructor joins that
  // thread.
  std::lock_guard lock(m_);
  exhausted_ = true;
  cv_.notify_all();
}

descriptor_exhaustion::~descriptor_exhaustion() {
  if (giver_.joinable()) giver_.join();
  release();
}

std::size_t descriptor_exhaustion::taken() const {
  std::lock_guard lock(m_);
  return fds_.size();
}

void descriptor_exhaustion::release() {
  std::lock_guard lock(m_);
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

}  // namespace qbk::test
