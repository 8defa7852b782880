// Reads and writes a guarded member without its lock, and waits on a
// condition through a lambda (which the analysis sees without the lock).
#include "common/locks.hpp"

class counter {
 public:
  void add() { ++n_; }
  int read() const {
    qbk::mutex_lock lock(m_);
    return n_;
  }

 private:
  mutable qbk::mutex m_;
  int n_ QBK_GUARDED_BY(m_) = 0;
};

int use() {
  counter c;
  c.add();
  return c.read();
}
