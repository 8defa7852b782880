// The interview's lifecycle: which interview is current, and which start or
// stop is changing it.
//
// A start or stop holds the slot's claim for its whole length (settings and
// keyring reads, the live engine's connect, the microphone's stop, events);
// the claim is a flag under the slot's lock, not the lock itself, so no lock
// is held across that I/O and readers of the current interview never wait on
// it. A second start or stop waits for the claim. Each interview made current
// gets a serial of its own: work that outlives its interview (the
// voice-activity thread, a stop after a capture failure) acts only while its
// serial is still the current one, so a restart under the same session id is
// never taken for the interview it replaced.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>

#include "common/locks.hpp"
#include "interview/session.hpp"

namespace qbk::interview {

class interview_slot {
 public:
  // The right to start or stop an interview; released at its end. A claim
  // whose holder unwinds with an exception marks the slot broken for good,
  // since the start or stop it interrupted may have left the state half
  // changed.
  class claim {
   public:
    claim(claim&& other) noexcept;
    claim(const claim&) = delete;
    claim& operator=(const claim&) = delete;
    claim& operator=(claim&&) = delete;
    ~claim();

   private:
    friend class interview_slot;
    explicit claim(interview_slot* slot);
    interview_slot* slot_;
    int exceptions_;
  };

  interview_slot() = default;
  interview_slot(const interview_slot&) = delete;
  interview_slot& operator=(const interview_slot&) = delete;

  // any thread. Waits for a start or stop in progress (until `deadline` when
  // given: nothing once it has passed). Nothing when the slot is broken.
  std::optional<claim> acquire(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
      QBK_EXCLUDES(m_);

  // any thread: readers, never waiting on a claim.
  std::string session_id() const QBK_EXCLUDES(m_);
  std::optional<interview_context> context() const QBK_EXCLUDES(m_);
  std::optional<std::string> capture_id() const QBK_EXCLUDES(m_);
  // The serial of the current interview; 0 with none.
  std::uint64_t serial() const QBK_EXCLUDES(m_);
  bool active() const { return active_.load(); }

  // Claim holders (and the testing install). Makes `s` current; returns its
  // serial. It is active from activate() on.
  std::uint64_t install(interview_session s) QBK_EXCLUDES(m_);
  void activate() { active_.store(true); }
  // Claim holders. Takes the current interview away (it stays active until
  // deactivate()).
  std::optional<interview_session> take() QBK_EXCLUDES(m_);
  void deactivate() { active_.store(false); }
  // any thread. Ends `serial`'s activity while it is still the current one.
  void deactivate_if_current(std::uint64_t serial) QBK_EXCLUDES(m_);

 private:
  void release(bool broken) QBK_EXCLUDES(m_);

  mutable qbk::mutex m_;
  std::condition_variable cv_;
  bool claimed_ QBK_GUARDED_BY(m_) = false;
  bool broken_ QBK_GUARDED_BY(m_) = false;
  std::optional<interview_session> current_ QBK_GUARDED_BY(m_);
  std::uint64_t serial_ QBK_GUARDED_BY(m_) = 0;
  std::uint64_t last_serial_ QBK_GUARDED_BY(m_) = 0;
  // Whether the current interview listens. Set by claim holders; cleared by
  // them or, under m_ so that the serial's check and the write are one step,
  // by deactivate_if_current. Read without the lock.
  std::atomic<bool> active_{false};
};

}  // namespace qbk::interview
