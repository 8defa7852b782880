// Where the interview copilot starts its threads, reads the time and sleeps.
// The product starts detached operating-system threads and uses the steady
// clock; tests install their own so they can join every worker and move the
// clock without waiting.
#pragma once

#include <chrono>
#include <functional>

namespace qbk::interview {

using clock_point = std::chrono::steady_clock::time_point;

struct runtime_seam {
  // Starts `work` on a new thread that nobody joins. False when the thread
  // could not be created (the work then never runs).
  std::function<bool(std::function<void()> work)> spawn;
  std::function<clock_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// any thread. The installed seam (the product's until replaced).
runtime_seam& seam();
// Tests only, before any copilot work runs: replaces the seam.
void set_runtime_seam(runtime_seam s);
// The product's seam.
runtime_seam default_runtime_seam();

inline bool spawn_worker(std::function<void()> work) { return seam().spawn(std::move(work)); }
inline clock_point now() { return seam().now(); }
inline void sleep_for(std::chrono::milliseconds d) { seam().sleep(d); }

}  // namespace qbk::interview
