// Threads an owner starts and lets run on their own, counted until each has
// ended, so that the owner's stop can wait for them with a grace and say how
// many it had to let go. The interview assistant's rule, shared by the other
// owners that start threads (the interview copilot, the meeting's answers and
// live stream, the sign-in watchers):
//
//   common::counted_threads threads;                  // a member of the owner
//   threads.spawn([&] { ... });                       // any thread
//   const std::size_t left = threads.stop(2s);        // exit, once nothing spawns
//
// A thread still running after the grace is let go: the process then leaves
// without its destructors (src/app/main.cpp, shut_down), as the owner and
// what its threads use would go away under them. The count lives in shared
// state, so a thread that ends late never touches a freed owner's count.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace qbk::common {

class counted_threads {
 public:
  // Starts work on a thread; false when none could be made (the work is then
  // destroyed unrun). A spawner may also keep the work and never run it:
  // dropping it unrun ends its count. Tests give their own; empty: a
  // detached thread of the system.
  using spawner = std::function<bool(std::function<void()>)>;

  explicit counted_threads(spawner spawn = {});
  // stop() without a bound.
  ~counted_threads();
  counted_threads(const counted_threads&) = delete;
  counted_threads& operator=(const counted_threads&) = delete;

  // any thread. Starts `work` on a thread of its own (the spawner's), counted
  // until the work has returned and been destroyed. False (the work destroyed
  // unrun) once stop() has begun or when no thread could be made.
  bool spawn(std::function<void()> work);

  // any thread but one of these. Refuses new threads from now on, wakes
  // sleep_for, and waits up to `grace` (none: for ever) for the running ones.
  // Returns how many still run.
  std::size_t stop(std::optional<std::chrono::milliseconds> grace);
  // any thread. stop() without the wait: refuses new threads, wakes sleep_for.
  void close();

  // any thread but one of these. Waits up to `grace` (none: for ever) until
  // no thread runs, without refusing new ones. Returns how many still run.
  std::size_t wait_idle(std::optional<std::chrono::milliseconds> grace) const;

  // any thread. Sleeps up to `d`; true at once (or as soon as it begins)
  // when stop() has begun.
  bool sleep_for(std::chrono::milliseconds d) const;
  // any thread.
  bool stopping() const;
  std::size_t running() const;

  struct state;

 private:
  spawner spawn_;
  std::shared_ptr<state> state_;
};

}  // namespace qbk::common
