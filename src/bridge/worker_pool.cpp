#include "bridge/worker_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qbk::bridge {

struct worker_pool::state {
  std::mutex m;
  std::condition_variable work_cv;  // a job was queued, or stopping
  std::condition_variable done_cv;  // a worker went idle or ended
  std::deque<pool_job> queue;
  std::size_t max_threads = 1;
  std::size_t idle = 0;
  std::size_t running_jobs = 0;
  bool stopping = false;
  struct worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<worker> workers;
};

namespace {

void worker_loop(const std::shared_ptr<worker_pool::state>& s, const std::shared_ptr<std::atomic<bool>>& ended) {
  std::unique_lock lock(s->m);
  for (;;) {
    ++s->idle;
    s->work_cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    --s->idle;
    if (s->queue.empty()) break;  // stopping
    pool_job job = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running_jobs;
    lock.unlock();
    // A job answers its own caller and catches its own exceptions; this catch
    // only keeps a broken job from taking the worker (and the process) down.
    try {
      job(true);
    } catch (...) {
    }
    job = nullptr;  // release what the job holds before counting it done
    lock.lock();
    --s->running_jobs;
    s->done_cv.notify_all();
  }
  ended->store(true);
  s->done_cv.notify_all();
}

}  // namespace

worker_pool::worker_pool(std::size_t max_threads) : state_(std::make_shared<state>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

worker_pool::~worker_pool() { stop(std::chrono::milliseconds(0)); }

bool worker_pool::post(pool_job job) {
  std::lock_guard lock(state_->m);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(job));
  // Grow while every worker is busy: a task may wait minutes on the network,
  // and the next one must not queue behind it.
  if (state_->idle < state_->queue.size() && state_->workers.size() < state_->max_threads) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto s = state_;
    state_->workers.push_back({std::thread([s, ended] { worker_loop(s, ended); }), ended});
  }
  state_->work_cv.notify_one();
  return true;
}

std::size_t worker_pool::stop(std::chrono::milliseconds grace) {
  std::deque<pool_job> cancelled;
  std::vector<state::worker> workers;
  std::size_t still_running = 0;
  {
    std::unique_lock lock(state_->m);
    state_->stopping = true;
    cancelled.swap(state_->queue);
    state_->work_cv.notify_all();
    state_->done_cv.wait_for(lock, grace, [&] { return state_->running_jobs == 0; });
    still_running = state_->running_jobs;
    workers.swap(state_->workers);
  }
  for (auto& job : cancelled) {
    try {
      job(false);
    } catch (...) {
    }
  }
  for (auto& w : workers) {
    if (still_running == 0 || w.ended->load()) {
      w.thread.join();
    } else {
      // Still inside a handler (a network wait, a device start); it keeps the
      // pool state alive and ends on its own.
      w.thread.detach();
    }
  }
  return still_running;
}

}  // namespace qbk::bridge
