// Where the interview copilot starts its threads, reads the time and sleeps.
// The product starts detached operating-system threads, uses the steady
// clock and sleeps until its owner closes; tests give their assistant their
// own so they can join every worker and move the clock without waiting.
#pragma once

#include <chrono>
#include <functional>

namespace qbk::interview {

using clock_point = std::chrono::steady_clock::time_point;

// An empty field is the product's.
struct runtime_seam {
  // Starts `work` on a new thread that nobody joins. False when the thread
  // could not be created (the work then never runs). A seam may also keep
  // the work and never run it: dropping it unrun counts as its end.
  std::function<bool(std::function<void()> work)> spawn;
  std::function<clock_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// any thread. The product's spawn: a detached std::thread, false when the OS
// refuses one (out of threads or memory).
bool spawn_detached(std::function<void()> work);

}  // namespace qbk::interview
