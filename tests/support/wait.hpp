// Waiting in tests for the thing itself rather than for a guessed time: a
// test that sleeps "long enough" is slow on a fast machine and fails on a
// loaded one. A sleep that stays in a test is the behaviour under test
// (time passing for a time-out), and says so.
#pragma once

#include <chrono>
#include <thread>

namespace qbk::test {

// any thread. Calls `done` until it returns true or `bound` has passed
// (`done` is always called at least once, and once more at the bound);
// whether it came true. `step` is the pause between looks: for conditions
// nothing can notify, such as files, other processes or log lines.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds bound,
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(step);
  }
}

}  // namespace qbk::test
