// The copilot's threads: every one is started here and counted until its work
// is destroyed, so the owner's stop can wait for them with a bound. Closing
// refuses new threads and wakes the product's sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <optional>

#include "common/locks.hpp"

namespace qbk::interview {

class worker_group {
 public:
  // Starts work on a thread; false when none could be made (the work is then
  // destroyed unrun). Empty: detached threads of the operating system.
  using spawner = std::function<bool(std::function<void()>)>;

  explicit worker_group(spawner spawn);
  worker_group(const worker_group&) = delete;
  worker_group& operator=(const worker_group&) = delete;

  // any thread. Starts `work`, counted until it is destroyed; false when the
  // thread could not be created or close() has begun.
  bool spawn(std::function<void()> work) QBK_EXCLUDES(m_);
  // any thread. Sleeps `d`, or less once close() has begun.
  void sleep_for(std::chrono::milliseconds d) QBK_EXCLUDES(m_);
  // any thread. Refuses later spawns and wakes the sleepers.
  void close() QBK_EXCLUDES(m_);
  bool closing() const;
  // any thread. Waits until no counted thread runs, or until `deadline`;
  // returns how many still run.
  std::size_t wait_idle(std::optional<std::chrono::steady_clock::time_point> deadline) QBK_EXCLUDES(m_);

 private:
  void done() QBK_EXCLUDES(m_);

  spawner spawn_;
  mutable qbk::mutex m_;
  std::condition_variable cv_;
  std::size_t running_ QBK_GUARDED_BY(m_) = 0;
  bool closing_ QBK_GUARDED_BY(m_) = false;
};

}  // namespace qbk::interview
