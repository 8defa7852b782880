// The system audio of one meeting capture as 16 kHz mono 16-bit samples,
// shared by reference counting (std::shared_ptr) between the capture, the
// live transcript and the interview copilot.
//
// Only the capture thread appends. Each consumer reads through a reader of
// its own, which keeps its position: the number of samples since the
// capture's first that it has read. The buffer holds only what some open
// reader has not read yet, plus the newest `keep_recent` samples (a forced
// answer looks back over them, and a reader opened later starts there), and
// never more than `max_held`: a reader that falls that far behind loses its
// oldest unread samples and is told how many. So memory stays flat however
// long the meeting runs (the whole meeting used to stay in memory, 1.9 MB a
// minute; bench/meeting_live_samples_bench.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace qbk::meeting {

class live_sample_reader;

class live_sample_buffer : public std::enable_shared_from_this<live_sample_buffer> {
 public:
  // Two minutes of samples (3.84 MB): room for the live transcript to
  // reconnect and resume without losing what it had not sent yet.
  static constexpr std::size_t default_max_held = 120 * 16000;

  // Held by std::shared_ptr only (readers keep the buffer alive).
  // keep_recent is capped at max_held.
  explicit live_sample_buffer(std::size_t keep_recent = 0, std::size_t max_held = default_max_held);
  live_sample_buffer(const live_sample_buffer&) = delete;
  live_sample_buffer& operator=(const live_sample_buffer&) = delete;

  // capture thread. Appends the samples in capture order.
  void append(std::span<const std::int16_t> samples);
  void push(std::int16_t v) { append(std::span<const std::int16_t>(&v, 1)); }

  // any thread. The end position: samples appended since the capture began.
  std::uint64_t end() const;
  // any thread. The position of the oldest sample held (end() when none is).
  std::uint64_t oldest() const;
  // any thread. Appends the newest n samples held (fewer when fewer are), oldest first.
  void copy_newest(std::size_t n, std::vector<std::int16_t>& out) const;

  // any thread. A new reader, positioned keep_recent samples before the end
  // (at the first sample held when fewer are).
  live_sample_reader open_reader();

 private:
  friend class live_sample_reader;
  struct cursor {
    std::uint64_t position = 0;
    std::uint64_t lost = 0;  // dropped before this reader read them, since its last read
  };
  // Caller holds m_. Drops what no reader needs, then whatever exceeds max_held.
  void trim_locked();

  mutable std::mutex m_;
  std::deque<std::int16_t> samples_;
  std::uint64_t begin_ = 0;  // the position of samples_.front()
  std::size_t keep_recent_;
  std::size_t max_held_;
  std::list<cursor> cursors_;  // one per open reader (a list: readers keep iterators)
};

// One consumer's position in a live_sample_buffer. Move-only; closing it (its
// destruction) lets the buffer drop what only it had not read. One thread at
// a time.
class live_sample_reader {
 public:
  live_sample_reader() = default;  // reads nothing
  live_sample_reader(live_sample_reader&& o) noexcept;
  live_sample_reader& operator=(live_sample_reader&& o) noexcept;
  ~live_sample_reader();

  // Appends every sample from the reader's position to the end to `out` and
  // moves the position there. Returns how many samples were dropped before
  // this reader got them since its previous read (0 unless it fell
  // max_held behind).
  std::uint64_t read(std::vector<std::int16_t>& out);
  std::uint64_t position() const;
  explicit operator bool() const { return buffer_ != nullptr; }

 private:
  friend class live_sample_buffer;
  live_sample_reader(std::shared_ptr<live_sample_buffer> b, std::list<live_sample_buffer::cursor>::iterator it)
      : buffer_(std::move(b)), it_(it) {}
  void close();

  std::shared_ptr<live_sample_buffer> buffer_;
  std::list<live_sample_buffer::cursor>::iterator it_;
};

}  // namespace qbk::meeting
