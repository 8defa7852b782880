// Runs the process out of file descriptors for real, for tests of readers
// that must tell "could not read just now" from "nothing there". Use it only
// in a forked child (run_bounded): it lowers the soft limit on descriptors so
// that few are needed, and the limit stays lowered.
#pragma once

#include <mutex>
#include <vector>

namespace qbk::test {

class descriptor_exhaustion {
 public:
  // Lowers the soft limit to `limit`, then opens /dev/null until the system
  // answers EMFILE.
  explicit descriptor_exhaustion(unsigned limit = 64);
  ~descriptor_exhaustion();
  descriptor_exhaustion(const descriptor_exhaustion&) = delete;
  descriptor_exhaustion& operator=(const descriptor_exhaustion&) = delete;

  // How many were taken (0 when the limit could not be lowered).
  std::size_t taken() const;
  // any thread. Gives every descriptor back.
  void release();

 private:
  mutable std::mutex m_;
  std::vector<int> fds_;
};

}  // namespace qbk::test
