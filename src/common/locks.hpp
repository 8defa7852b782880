// A mutex and its holders, annotated for clang's thread-safety analysis.
//
// libstdc++'s std::mutex carries no annotations, so a member marked
// QBK_GUARDED_BY(m) is only checked when `m` is a qbk::mutex. The test
// command compiles every file that includes this header with clang and
// -Werror=thread-safety (tools/thread_safety.py); other compilers see plain
// std::mutex wrappers.
//
// Lambdas are analysed on their own, without the locks their caller holds:
// a condition-variable wait on guarded state is written as a loop in the
// function that holds the lock (`while (!ready_) lock.wait(cv_);`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QBK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QBK_THREAD_ANNOTATION(x)
#endif

#define QBK_CAPABILITY(x) QBK_THREAD_ANNOTATION(capability(x))
#define QBK_SCOPED_CAPABILITY QBK_THREAD_ANNOTATION(scoped_lockable)
#define QBK_GUARDED_BY(x) QBK_THREAD_ANNOTATION(guarded_by(x))
#define QBK_PT_GUARDED_BY(x) QBK_THREAD_ANNOTATION(pt_guarded_by(x))
#define QBK_ACQUIRED_BEFORE(...) QBK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QBK_REQUIRES(...) QBK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QBK_ACQUIRE(...) QBK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QBK_RELEASE(...) QBK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QBK_EXCLUDES(...) QBK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace qbk {

class QBK_CAPABILITY("mutex") mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock() QBK_ACQUIRE() { m_.lock(); }
  void unlock() QBK_RELEASE() { m_.unlock(); }

 private:
  friend class mutex_lock;
  std::mutex m_;
};

// Holds `m` for its scope; waits on a condition variable with it.
class QBK_SCOPED_CAPABILITY mutex_lock {
 public:
  explicit mutex_lock(mutex& m) QBK_ACQUIRE(m) : lock_(m.m_) {}
  ~mutex_lock() QBK_RELEASE() {}
  mutex_lock(const mutex_lock&) = delete;
  mutex_lock& operator=(const mutex_lock&) = delete;

  // Releases the lock while waiting and holds it again on return (spurious
  // wake-ups included: call it in a loop over the condition).
  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  // As wait, giving up at `deadline`; false once it has passed.
  bool wait_until(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace qbk
