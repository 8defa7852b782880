/*
 * Keeps a sliding window of samples addressed by absolute positions, which keep counting up while
 * old samples are dropped from the front. Appending, reading and closing a reader each end in the
 * same trim, which moves the front forward as far as the open readers and the limits allow.
 * Readers share the buffer's mutex and keep their cursors in its list.
 */
#include "meeting/live_samples.hpp"

#include <algorithm>
#include <utility>

namespace qbk::meeting {

live_sample_buffer::live_sample_buffer(std::size_t keep_recent, std::size_t max_held)
    : keep_recent_(std::min(keep_recent, max_held)), max_held_(max_held) {}

void live_sample_buffer::append(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  std::lock_guard lock(m_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  trim_locked();
}

// With keep_recent 100, max_held 1000, 1200 samples held from position 0 and a reader at 50, the
// reader lowers needed from 1100 to 50, then the cap raises it to 200. So 200 samples go, and that
// reader moves to 200 with 150 added to lost.
void live_sample_buffer::trim_locked() {
  const std::uint64_t end = begin_ + samples_.size();
  // The oldest position anyone still needs: the newest keep_recent samples,
  // and whatever an open reader has not read.
  std::uint64_t needed = end - std::min<std::uint64_t>(end, keep_recent_);
  for (const auto& c : cursors_) needed = std::min(needed, c.position);
  if (samples_.size() > max_held_) needed = std::max(needed, end - max_held_);
  if (needed <= begin_) return;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(needed - begin_));
  begin_ = needed;
  for (auto& c : cursors_) {
    if (c.position < begin_) {
      c.lost += begin_ - c.position;
      c.position = begin_;
    }
  }
}

std::uint64_t live_sample_buffer::end() const {
  std::lock_guard lock(m_);
  return begin_ + samples_.size();
}

std::uint64_t live_sample_buffer::oldest() const {
  std::lock_guard lock(m_);
  return begin_;
}

void live_sample_buffer::copy_newest(std::size_t n, std::vector<std::int16_t>& out) const {
  std::lock_guard lock(m_);
  const std::size_t take = std::min(n, samples_.size());
  out.insert(out.end(), samples_.end() - static_cast<std::ptrdiff_t>(take), samples_.end());
}

live_sample_reader live_sample_buffer::open_reader() {
  auto self = shared_from_this();
  std::lock_guard lock(m_);
  const std::uint64_t end = begin_ + samples_.size();
  const std::uint64_t start = std::max(begin_, end - std::min<std::uint64_t>(end, keep_recent_));
  cursors_.push_back(cursor{start, 0});
  return live_sample_reader(std::move(self), std::prev(cursors_.end()));
}

// List iterators stay valid while other cursors come and go, so the iterator can be copied. The
// moved-from reader has a null buffer, which makes its close() do nothing.
live_sample_reader::live_sample_reader(live_sample_reader&& o) noexcept
    : buffer_(std::move(o.buffer_)), it_(o.it_) {}

live_sample_reader& live_sample_reader::operator=(live_sample_reader&& o) noexcept {
  if (this != &o) {
    close();
    buffer_ = std::move(o.buffer_);
    it_ = o.it_;
  }
  return *this;
}

live_sample_reader::~live_sample_reader() { close(); }

void live_sample_reader::close() {
  if (!buffer_) return;
  {
    std::lock_guard lock(buffer_->m_);
    buffer_->cursors_.erase(it_);
    // What only this reader held back goes now, not at the next append: a
    // capture whose device went quiet would otherwise keep it.
    buffer_->trim_locked();
  }
  // Released after the lock's scope ends: this may be the last reference, and the mutex must not
  // be destroyed while held.
  buffer_.reset();
}

std::uint64_t live_sample_reader::read(std::vector<std::int16_t>& out) {
  if (!buffer_) return 0;
  auto& b = *buffer_;
  std::lock_guard lock(b.m_);
  auto& c = *it_;
  const std::uint64_t end = b.begin_ + b.samples_.size();
  if (c.position < end) {
    out.insert(out.end(), b.samples_.begin() + static_cast<std::ptrdiff_t>(c.position - b.begin_), b.samples_.end());
    c.position = end;
  }
  // With this cursor now at the end, samples that only it was holding back can go.
  b.trim_locked();
  return std::exchange(c.lost, 0);
}

std::uint64_t live_sample_reader::position() const {
  if (!buffer_) return 0;
  std::lock_guard lock(buffer_->m_);
  return it_->position;
}

}  // namespace qbk::meeting
