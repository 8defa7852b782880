// The threads that run commands: a pool that grows on demand up to a cap.
//
// With a cap of one it is the serial command thread (jobs run one at a time
// in the order they were posted). Workers hold the pool's state by shared
// pointer, so a worker still inside a long job when the pool is stopped can
// be let go without touching freed memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace qbk::bridge {

// Called once: with true to run, or with false when the pool stopped before
// the job started (the job then answers its caller with a refusal).
using pool_job = std::function<void(bool run)>;

class worker_pool {
 public:
  explicit worker_pool(std::size_t max_threads);
  ~worker_pool();  // stop(0)
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // any thread; never blocks on a job. False (job untouched) once stopping.
  bool post(pool_job job);

  // any thread but a worker of this pool. Refuses new jobs, cancels queued
  // ones, waits up to `grace` for running ones, joins the workers that ended
  // and lets go of the others. Returns how many jobs were still running.
  std::size_t stop(std::chrono::milliseconds grace);

  struct state;

 private:
  std::shared_ptr<state> state_;
};

}  // namespace qbk::bridge
