// Unbounded first-in first-out queues between threads, split into ends: any
// number of senders (copies share the queue) and one receiver. A send never
// blocks; it fails, handing the value back, once the receiver is gone. The
// receiver learns at once that the queue is finished (empty and every sender
// released), without waiting out its time-out. Every member: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qbk::speech_stream {

namespace queue_detail {
template <class T>
struct shared {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace queue_detail

template <class T>
class queue_sender {
 public:
  queue_sender() = default;
  explicit queue_sender(std::shared_ptr<queue_detail::shared<T>> s) : s_(std::move(s)) { attach(); }
  queue_sender(const queue_sender& o) : s_(o.s_) { attach(); }
  queue_sender(queue_sender&& o) noexcept : s_(std::move(o.s_)) {}
  queue_sender& operator=(queue_sender o) noexcept {
    release();
    s_ = std::move(o.s_);
    return *this;
  }
  ~queue_sender() { release(); }

  // The value back when the receiver is gone (or this end is empty).
  std::optional<T> send(T value) {
    if (!s_) return std::optional<T>(std::move(value));
    std::lock_guard lock(s_->m);
    if (!s_->receiver_alive) return std::optional<T>(std::move(value));
    s_->items.push_back(std::move(value));
    s_->cv.notify_all();
    return std::nullopt;
  }
  bool valid() const { return s_ != nullptr; }
  void release() {
    // Declared before the lock: the shared state outlives the lock guard.
    auto s = std::move(s_);
    if (!s) return;
    std::lock_guard lock(s->m);
    if (--s->senders == 0) s->cv.notify_all();
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->m);
    ++s_->senders;
  }
  std::shared_ptr<queue_detail::shared<T>> s_;
};

enum class receive_status { value, empty, finished };

template <class T>
class queue_receiver {
 public:
  queue_receiver() = default;
  explicit queue_receiver(std::shared_ptr<queue_detail::shared<T>> s) : s_(std::move(s)) {}
  queue_receiver(queue_receiver&& o) noexcept = default;
  queue_receiver& operator=(queue_receiver&& o) noexcept {
    release();
    s_ = std::move(o.s_);
    return *this;
  }
  queue_receiver(const queue_receiver&) = delete;
  queue_receiver& operator=(const queue_receiver&) = delete;
  ~queue_receiver() { release(); }

  // Waits up to timeout. None when nothing came in time or the queue is
  // finished; `status` (when given) tells which.
  std::optional<T> receive(std::chrono::milliseconds timeout, receive_status* status = nullptr) {
    auto set = [&](receive_status v) {
      if (status) *status = v;
    };
    if (!s_) {
      set(receive_status::finished);
      return std::nullopt;
    }
    std::unique_lock lock(s_->m);
    s_->cv.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (!s_->items.empty()) {
      T v = std::move(s_->items.front());
      s_->items.pop_front();
      set(receive_status::value);
      return v;
    }
    set(s_->senders == 0 ? receive_status::finished : receive_status::empty);
    return std::nullopt;
  }
  // Without waiting.
  std::optional<T> try_receive(receive_status* status = nullptr) {
    return receive(std::chrono::milliseconds(0), status);
  }
  bool valid() const { return s_ != nullptr; }
  // Later sends fail; what is still queued is dropped.
  void release() {
    auto s = std::move(s_);
    if (!s) return;
    std::deque<T> dropped;  // destroyed outside the lock: values may hold ends of other queues
    std::lock_guard lock(s->m);
    s->receiver_alive = false;
    dropped.swap(s->items);
  }

 private:
  std::shared_ptr<queue_detail::shared<T>> s_;
};

template <class T>
std::pair<queue_sender<T>, queue_receiver<T>> make_queue() {
  auto s = std::make_shared<queue_detail::shared<T>>();
  return {queue_sender<T>(s), queue_receiver<T>(s)};
}

}  // namespace qbk::speech_stream
