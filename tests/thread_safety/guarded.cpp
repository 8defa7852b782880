// Every access under the lock; a wait written as a loop in the holder.
#include <condition_variable>

#include "common/locks.hpp"

class counter {
 public:
  void add() {
    qbk::mutex_lock lock(m_);
    ++n_;
    cv_.notify_all();
  }
  void wait_for(int n) {
    qbk::mutex_lock lock(m_);
    while (n_ < n) lock.wait(cv_);
  }

 private:
  qbk::mutex m_;
  std::condition_variable cv_;
  int n_ QBK_GUARDED_BY(m_) = 0;
};

void use() {
  counter c;
  c.add();
  c.wait_for(1);
}
