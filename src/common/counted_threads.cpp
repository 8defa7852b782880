#include "common/counted_threads.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qbk::common {

struct counted_threads::state {
  mutable std::mutex m;
  mutable std::condition_variable cv;  // a thread ended, or stop() began
  std::size_t running = 0;
  bool stopping = false;
};

namespace {

// Ends a thread's count when the work is destroyed: after it ran, or unrun
// when no thread could be made for it.
class ticket {
 public:
  explicit ticket(std::shared_ptr<counted_threads::state> s) : s_(std::move(s)) {}
  ticket(const ticket&) = delete;
  ticket& operator=(const ticket&) = delete;
  ~ticket() {
    // Notified under the lock: once it is released, stop() may return.
    std::lock_guard lock(s_->m);
    --s_->running;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<counted_threads::state> s_;
};

}  // namespace

counted_threads::counted_threads() : state_(std::make_shared<state>()) {}

counted_threads::~counted_threads() { (void)stop(std::nullopt); }

bool counted_threads::spawn(std::function<void()> work) {
  {
    std::lock_guard lock(state_->m);
    if (state_->stopping) return false;
    ++state_->running;
  }
  auto t = std::make_shared<ticket>(state_);
  // The work is destroyed before the ticket (captures go in reverse order),
  // so nothing of it outlives the count that stop() waits on.
  std::function<void()> counted = [t = std::move(t), work = std::move(work)]() mutable {
    work();
    work = nullptr;
  };
  try {
    std::thread(std::move(counted)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // the system refused a thread; `counted` ends the count unrun
  }
}

std::size_t counted_threads::stop(std::optional<std::chrono::milliseconds> grace) {
  {
    std::lock_guard lock(state_->m);
    state_->stopping = true;
    state_->cv.notify_all();
  }
  return wait_idle(grace);
}

std::size_t counted_threads::wait_idle(std::optional<std::chrono::milliseconds> grace) const {
  std::unique_lock lock(state_->m);
  auto idle = [this] { return state_->running == 0; };
  if (grace) {
    state_->cv.wait_for(lock, *grace, idle);
  } else {
    state_->cv.wait(lock, idle);
  }
  return state_->running;
}

bool counted_threads::sleep_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(state_->m);
  return state_->cv.wait_for(lock, d, [this] { return state_->stopping; });
}

bool counted_threads::stopping() const {
  std::lock_guard lock(state_->m);
  return state_->stopping;
}

std::size_t counted_threads::running() const {
  std::lock_guard lock(state_->m);
  return state_->running;
}

}  // namespace qbk::common
