// How often a window's page may be reloaded after its web process ended: a
// process that cannot start at all (a broken graphics set-up) would otherwise
// be restarted in a tight loop. Plain logic, one owner (the ui thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace qbk::platform {

class reload_budget {
 public:
  using clock = std::chrono::steady_clock;

  explicit reload_budget(std::size_t limit = 3, clock::duration window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}

  // true (and counted) when fewer than `limit` reloads were taken in the
  // `window` before `now`; false once the budget is spent.
  bool take(clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
    if (recent_.size() >= limit_) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  std::size_t limit_;
  clock::duration window_;
  std::deque<clock::time_point> recent_;
};

}  // namespace qbk::platform
