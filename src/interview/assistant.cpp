#include "interview/assistant.hpp"

#include <thread>

namespace qbk::interview {
namespace {

// Ends a worker's count when the work is destroyed: after it ran, or unrun
// when its thread could not be made or the seam dropped it.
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

assistant::assistant(meeting::recorder& meeting, runtime_seam seam, std::optional<backend_settings> backend)
    : meeting_(meeting), seam_(std::move(seam)), settings_override_(std::move(backend)) {}

assistant::~assistant() { (void)stop(std::nullopt); }

bool assistant::spawn_worker(std::function<void()> work) {
  {
    std::lock_guard lock(workers_mutex_);
    if (closing_.load()) return false;
    ++workers_running_;
  }
  auto ticket = std::make_shared<worker_ticket>([this] { worker_done(); });
  // The work is destroyed before the ticket (captures go in reverse order),
  // so nothing of it outlives the count that stop() waits on.
  std::function<void()> counted = [ticket = std::move(ticket), work = std::move(work)] { work(); };
  return seam_.spawn ? seam_.spawn(std::move(counted)) : spawn_detached(std::move(counted));
}

void assistant::worker_done() {
  // Notified under the lock: once it is released, stop() may return and the
  // owner go, so nothing here may touch it after.
  std::lock_guard lock(workers_mutex_);
  --workers_running_;
  workers_cv_.notify_all();
}

clock_point assistant::now() const { return seam_.now ? seam_.now() : std::chrono::steady_clock::now(); }

void assistant::sleep_for(std::chrono::milliseconds d) {
  if (seam_.sleep) return seam_.sleep(d);
  std::unique_lock lock(workers_mutex_);
  workers_cv_.wait_for(lock, d, [this] { return closing_.load(); });
}

std::size_t assistant::stop(std::optional<std::chrono::milliseconds> grace) {
  {
    std::lock_guard lock(workers_mutex_);
    closing_.store(true);
    workers_cv_.notify_all();
  }
  // The voice-activity thread ends at its stop flag, and the generations the
  // end advances supersede answers still streaming.
  {
    std::lock_guard lock(lifecycle_mutex_);
    if (!lifecycle_broken_ && !current_interview_session_id().empty()) (void)end_interview_session();
  }
  std::unique_lock lock(workers_mutex_);
  auto idle = [this] { return workers_running_ == 0; };
  if (grace) {
    workers_cv_.wait_for(lock, *grace, idle);
  } else {
    workers_cv_.wait(lock, idle);
  }
  return workers_running_;
}

}  // namespace qbk::interview
