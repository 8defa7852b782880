#include "interview/workers.hpp"

#include <memory>
#include <utility>

#include "interview/seam.hpp"

namespace qbk::interview {
namespace {

// Ends a worker's count when the work is destroyed: after it ran, or unrun
// when its thread could not be made or the spawner dropped it.
class worker_ticket {
 public:
  explicit worker_ticket(std::function<void()> done) : done_(std::move(done)) {}
  worker_ticket(const worker_ticket&) = delete;
  worker_ticket& operator=(const worker_ticket&) = delete;
  ~worker_ticket() { done_(); }

 private:
  std::function<void()> done_;
};

}  // namespace

worker_group::worker_group(spawner spawn) : spawn_(std::move(spawn)) {}

bool worker_group::spawn(std::function<void()> work) {
  {
    mutex_lock lock(m_);
    if (closing_) return false;
    ++running_;
  }
  auto ticket = std::make_shared<worker_ticket>([this] { done(); });
  // The work is destroyed before the ticket (captures go in reverse order),
  // so nothing of it outlives the count that wait_idle() waits on.
  std::function<void()> counted = [ticket = std::move(ticket), work = std::move(work)] { work(); };
  return spawn_ ? spawn_(std::move(counted)) : spawn_detached(std::move(counted));
}

void worker_group::done() {
  // Notified under the lock: once it is released, wait_idle() may return and
  // the owner go, so nothing here may touch it after.
  mutex_lock lock(m_);
  --running_;
  cv_.notify_all();
}

void worker_group::sleep_for(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  mutex_lock lock(m_);
  while (!closing_) {
    if (!lock.wait_until(cv_, until)) return;
  }
}

void worker_group::close() {
  mutex_lock lock(m_);
  closing_ = true;
  cv_.notify_all();
}

bool worker_group::closing() const {
  mutex_lock lock(m_);
  return closing_;
}

std::size_t worker_group::wait_idle(std::optional<std::chrono::steady_clock::time_point> deadline) {
  mutex_lock lock(m_);
  while (running_ != 0) {
    if (!deadline) {
      lock.wait(cv_);
    } else if (!lock.wait_until(cv_, *deadline)) {
      break;
    }
  }
  return running_;
}

}  // namespace qbk::interview
