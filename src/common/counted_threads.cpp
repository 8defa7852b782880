#include "common/counted_threads.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>

#include "common/locks.hpp"

namespace qbk::common {

struct counted_threads::state {
  mutable qbk::mutex m;
  mutable std::condition_variable cv;  // a thread ended, or stop() began
  std::size_t running QBK_GUARDED_BY(m) = 0;
  bool stopping QBK_GUARDED_BY(m) = false;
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
    mutex_lock lock(s_->m);
    --s_->running;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<counted_threads::state> s_;
};

}  // namespace

counted_threads::counted_threads(spawner spawn) : spawn_(std::move(spawn)), state_(std::make_shared<state>()) {}

counted_threads::~counted_threads() { (void)stop(std::nullopt); }

bool counted_threads::spawn(std::function<void()> work) {
  {
    mutex_lock lock(state_->m);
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
  if (spawn_) return spawn_(std::move(counted));
  try {
    std::thread(std::move(counted)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // the system refused a thread; `counted` ends the count unrun
  }
}

void counted_threads::close() {
  mutex_lock lock(state_->m);
  state_->stopping = true;
  state_->cv.notify_all();
}

std::size_t counted_threads::stop(std::optional<std::chrono::milliseconds> grace) {
  close();
  return wait_idle(grace);
}

std::size_t counted_threads::wait_idle(std::optional<std::chrono::milliseconds> grace) const {
  const auto deadline = std::chrono::steady_clock::now() + grace.value_or(std::chrono::milliseconds(0));
  mutex_lock lock(state_->m);
  while (state_->running != 0) {
    if (!grace) {
      lock.wait(state_->cv);
    } else if (!lock.wait_until(state_->cv, deadline)) {
      break;
    }
  }
  return state_->running;
}

bool counted_threads::sleep_for(std::chrono::milliseconds d) const {
  const auto deadline = std::chrono::steady_clock::now() + d;
  mutex_lock lock(state_->m);
  while (!state_->stopping) {
    if (!lock.wait_until(state_->cv, deadline)) break;
  }
  return state_->stopping;
}

bool counted_threads::stopping() const {
  mutex_lock lock(state_->m);
  return state_->stopping;
}

std::size_t counted_threads::running() const {
  mutex_lock lock(state_->m);
  return state_->running;
}

}  // namespace qbk::common
