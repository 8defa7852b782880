#include "platform/pulse/loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/thread_name.hpp"

namespace qbk::platform::pulse {

event_loop::~event_loop() {
  stop();
  if (loop_) pa_mainloop_free(loop_);
}

result<void> event_loop::start(const char* thread_name, std::chrono::milliseconds pace) {
  loop_ = pa_mainloop_new();
  if (!loop_) return fail("pulse", "could not create the main loop", "pa_mainloop_new");
  pace_ = pace;
  pa_mainloop_set_poll_func(loop_, &event_loop::poll_func, this);
  try {
    thread_ = std::thread([this, name = std::string(thread_name)] { run(name.c_str()); });
  } catch (const std::system_error& e) {
    return fail("pulse", e.what(), "starting the sound server's loop thread");
  }
  return {};
}

void event_loop::run(const char* thread_name) {
  // Named by the thread itself: a name set from another thread (as
  // pa_threaded_mainloop_set_name does once its thread runs) renames the
  // caller instead.
  name_this_thread(thread_name);
  // The process's signals are the main thread's to take, as with
  // pa_threaded_mainloop.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(m_);
  (void)pa_mainloop_run(loop_, nullptr);
}

void event_loop::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(m_);
    quitting_ = true;
    pa_mainloop_quit(loop_, 0);  // also wakes a poll
  }
  paced_.notify_all();
  signalled_.notify_all();
  thread_.join();
}

void event_loop::lock() {
  m_.lock();
  if (pace_.count() > 0) {
    hurry_ = true;
    paced_.notify_one();
  }
}

void event_loop::unlock() { m_.unlock(); }

void event_loop::wait() {
  std::unique_lock lock(m_, std::adopt_lock);
  ++waiters_;
  paced_.notify_one();
  signalled_.wait(lock);
  --waiters_;
  lock.release();  // still held, as the caller expects
}

void event_loop::signal() { signalled_.notify_all(); }

void event_loop::catch_up() {
  std::unique_lock lock(m_, std::adopt_lock);
  const std::uint64_t mine = ++catch_ups_asked_;
  ++waiters_;
  ++catching_up_;
  paced_.notify_one();
  pa_mainloop_wakeup(loop_);  // out of a poll that waits for the server
  while (caught_up_to_ < mine && !quitting_) signalled_.wait(lock);
  --catching_up_;
  --waiters_;
  lock.release();
}

int event_loop::poll_func(pollfd* fds, unsigned long n, int timeout_ms, void* userdata) {
  return static_cast<event_loop*>(userdata)->paced_poll(fds, n, timeout_ms);
}

// Loop thread, with the lock held (and held again on return).
int event_loop::paced_poll(pollfd* fds, unsigned long n, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  std::unique_lock lock(m_, std::adopt_lock);
  struct keep_held {
    std::unique_lock<std::mutex>& l;
    ~keep_held() { l.release(); }
  } keep{lock};

  // A timeout of 0: the loop has work of its own queued; it goes on at once.
  if ((pace_.count() > 0 || catching_up_ > 0) && timeout_ms != 0) {
    // Whatever is readable now is dispatched before any pause: a burst the
    // server sent is handled in one go (a socket hands over one message per
    // pass), and only an empty connection counts as caught up.
    const std::uint64_t asked = catch_ups_asked_;
    lock.unlock();
    const int ready = ::poll(fds, n, 0);
    lock.lock();
    if (ready != 0) return ready;
    caught_up_to_ = std::max(caught_up_to_, asked);
    if (catching_up_ > 0) signalled_.notify_all();
    if (pace_.count() > 0) {
      const auto now = clock::now();
      auto until = next_look_;
      if (timeout_ms > 0) until = std::min(until, now + std::chrono::milliseconds(timeout_ms));
      paced_.wait_until(lock, until, [this] { return hurry_ || waiters_ > 0 || quitting_; });
      if (timeout_ms > 0) {
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - now).count();
        timeout_ms = static_cast<int>(std::max<std::int64_t>(0, timeout_ms - slept));
      }
    }
  }
  hurry_ = false;
  lock.unlock();
  const int r = ::poll(fds, n, timeout_ms);
  lock.lock();
  if (pace_.count() > 0) next_look_ = clock::now() + pace_;
  return r;
}

}  // namespace qbk::platform::pulse
