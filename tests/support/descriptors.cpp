#include "support/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace qbk::test {

descriptor_exhaustion::descriptor_exhaustion(unsigned limit) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rl.rlim_cur = limit;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != EMFILE) release();
      return;
    }
    fds_.push_back(fd);
  }
}

descriptor_exhaustion::~descriptor_exhaustion() { release(); }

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
