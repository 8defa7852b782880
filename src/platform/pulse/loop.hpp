// A PulseAudio main loop on a thread of its own, with pa_threaded_mainloop's
// rules (lock it to use the connection from another thread, wait for what the
// loop thread signals), which can also be paced.
//
// An unpaced loop looks at the server's messages as soon as they come, as
// pa_threaded_mainloop does. The server sends a record stream every block its
// source renders, and the source renders in the shortest blocks any of its
// clients asks for: a call application that plays with a 20 ms latency makes
// a sink's monitor deliver every few milliseconds, whatever block length this
// stream asked for. A paced loop looks at most once per pace while nobody
// waits on it: what came meanwhile waits in the connection's buffers and is
// dispatched in one go. A thread that locks the loop, waits on it or asks it
// to catch up makes it look at once, so starts, stops and queries are not
// slowed. Included only by src/platform/pulse/*.
#pragma once

#include <pulse/mainloop.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/result.hpp"

struct pollfd;

namespace qbk::platform::pulse {

class event_loop {
 public:
  event_loop() = default;
  event_loop(const event_loop&) = delete;
  event_loop& operator=(const event_loop&) = delete;
  // Stops the thread first.
  ~event_loop();

  // Starts the loop thread, named `thread_name` (at most 15 bytes kept).
  // pace 0: unpaced. Once per loop.
  result<void> start(const char* thread_name, std::chrono::milliseconds pace);
  // Ends and joins the thread; no callback runs afterwards. Idempotent; not
  // from the loop thread.
  void stop();

  pa_mainloop_api* api() { return pa_mainloop_get_api(loop_); }

  // Any thread but the loop's; not recursive. Makes a paced loop look at
  // once, so what the holder sends goes out without waiting for the pace.
  void lock();
  void unlock();
  // Lock held, not the loop thread: sleeps until signal(), releasing the
  // lock meanwhile. May wake spuriously: wait in a loop on a condition.
  // While anyone waits, a paced loop does not pace.
  void wait();
  // Loop thread (a callback) or a lock holder: wakes every wait().
  void signal();
  // Lock held, not the loop thread: returns once the loop thread has
  // dispatched everything that had arrived from the server by this call
  // (independent of the server: a server that hangs cannot hold it up).
  void catch_up();

 private:
  static int poll_func(pollfd* fds, unsigned long n, int timeout_ms, void* userdata);
  int paced_poll(pollfd* fds, unsigned long n, int timeout_ms);
  void run(const char* thread_name);

  pa_mainloop* loop_ = nullptr;
  std::thread thread_;
  std::chrono::milliseconds pace_{0};

  // The loop lock: held by the loop thread except while it polls or paces,
  // and by any other thread between lock() and unlock().
  std::mutex m_;
  std::condition_variable signalled_;  // wait() / signal(); also catch_up()
  std::condition_variable paced_;      // ends a paced sleep early
  // Guarded by m_:
  std::chrono::steady_clock::time_point next_look_{};
  bool hurry_ = false;          // a lock holder sent something: look at once
  int waiters_ = 0;                   // threads in wait() or catch_up()
  int catching_up_ = 0;               // threads in catch_up()
  std::uint64_t catch_ups_asked_ = 0;  // catch_up() calls so far
  // The calls the loop has answered: it found nothing left to read after
  // the call had been made.
  std::uint64_t caught_up_to_ = 0;
  bool quitting_ = false;
};

// Holds a loop's lock for a scope.
class loop_lock {
 public:
  explicit loop_lock(event_loop& l) : l_(l) { l_.lock(); }
  ~loop_lock() { l_.unlock(); }
  loop_lock(const loop_lock&) = delete;
  loop_lock& operator=(const loop_lock&) = delete;

 private:
  event_loop& l_;
};

}  // namespace qbk::platform::pulse
