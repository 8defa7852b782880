#include "interview/seam.hpp"

#include <system_error>
#include <thread>

namespace qbk::interview {

runtime_seam default_runtime_seam() {
  runtime_seam s;
  s.spawn = [](std::function<void()> work) {
    try {
      std::thread(std::move(work)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;  // the OS refused a thread (out of threads or memory)
    }
  };
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return s;
}

runtime_seam& seam() {
  static runtime_seam s = default_runtime_seam();
  return s;
}

void set_runtime_seam(runtime_seam s) { seam() = std::move(s); }

}  // namespace qbk::interview
