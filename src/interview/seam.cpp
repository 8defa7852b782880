#include "interview/seam.hpp"

#include <system_error>
#include <thread>

namespace qbk::interview {

bool spawn_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // the OS refused a thread (out of threads or memory)
  }
}

}  // namespace qbk::interview
