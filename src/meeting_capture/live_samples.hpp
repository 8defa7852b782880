// The system audio of one meeting capture as 16 kHz mono 16-bit samples,
// shared by reference counting (std::shared_ptr) between the capture, the
// live transcript and the interview copilot.
//
// Only the capture thread appends, one sample at a time in capture order;
// nothing is ever removed, so the buffer always holds the whole capture
// (32,000 bytes per second). Readers keep their own position: a reader that
// starts late still sees everything from the first sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qbk::meeting_capture {

class live_sample_buffer {
 public:
  // capture thread
  void push(std::int16_t v) {
    std::lock_guard lock(m_);
    samples_.push_back(v);
  }
  // any thread
  std::size_t size() const {
    std::lock_guard lock(m_);
    return samples_.size();
  }
  // any thread. Appends the samples from `from` to the current end to `out`;
  // returns the reader's new position.
  std::size_t copy_from(std::size_t from, std::vector<std::int16_t>& out) const {
    std::lock_guard lock(m_);
    if (from < samples_.size()) out.insert(out.end(), samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
    return samples_.size() > from ? samples_.size() : from;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::int16_t> samples_;
};

}  // namespace qbk::meeting_capture
