// Runs the process out of file descriptors for real, for tests of readers
// that must tell "could not read just now" from "nothing there". Use it only
// in a forked child (run_bounded): it lowers the soft limit on descriptors so
// that few are needed, and the limit stays lowered. While no descriptor is
// left, start no thread: the sanitizers' own checks need descriptors.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qbk::test {

class descriptor_exhaustion {
 public:
  // Lowers the soft limit to `limit`, then opens /dev/null until the system
  // answers EMFILE. With `give_back_after`, a thread started before any was
  // taken gives them all back that long after the last was taken.
  explicit descriptor_exhaustion(unsigned limit = 64,
                                 std::optional<std::chrono::milliseconds> give_back_after = std::nullopt);
  ~descriptor_exhaustion();
  descriptor_exhaustion(const descriptor_exhaustion&) = delete;
  descriptor_exhaustion& operator=(const descriptor_exhaustion&) = delete;

  // How many were taken (0 when the limit could not be lowered).
  std::size_t taken() const;
  // any thread. Gives every descriptor back.
  void release();

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> fds_;
  bool exhausted_ = false, running_ = false;
  std::thread giver_;
};

}  // namespace qbk::test
