/*
 * Lets one start or stop at a time change the current interview while readers copy what they need
 * under a brief lock. A holder gets its claim from acquire, then works through install and
 * activate, or take and deactivate; the claim's destructor calls release, which wakes those
 * waiting.
 */
#include "interview/lifecycle.hpp"

#include <exception>
#include <utility>

namespace qbk::interview {

interview_slot::claim::claim(interview_slot* slot) : slot_(slot), exceptions_(std::uncaught_exceptions()) {}

interview_slot::claim::claim(claim&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), exceptions_(other.exceptions_) {}

interview_slot::claim::~claim() {
  // A moved-from claim has no slot and releases nothing. The count saved at construction is the
  // baseline: a claim made while one exception is already unwinding (count 1) still ends as
  // unbroken if the count is 1 at its end.
  if (slot_) slot_->release(std::uncaught_exceptions() > exceptions_);
}

std::optional<interview_slot::claim> interview_slot::acquire(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  mutex_lock lock(m_);
  while (claimed_ && !broken_) {
    if (!deadline) {
      lock.wait(cv_);
    } else if (!lock.wait_until(cv_, *deadline)) {
      // A claim given back just as the deadline passes is still granted.
      if (claimed_) return std::nullopt;
    }
  }
  if (broken_) return std::nullopt;
  claimed_ = true;
  return claim(this);
}

void interview_slot::release(bool broken) {
  mutex_lock lock(m_);
  claimed_ = false;
  if (broken) broken_ = true;
  cv_.notify_all();
}

std::string interview_slot::session_id() const {
  mutex_lock lock(m_);
  return current_ ? current_->session_id : std::string();
}

std::optional<interview_context> interview_slot::context() const {
  mutex_lock lock(m_);
  if (!current_) return std::nullopt;
  return interview_context{current_->session_id, current_->job_description, current_->email};
}

std::optional<std::string> interview_slot::capture_id() const {
  mutex_lock lock(m_);
  if (!current_) return std::nullopt;
  return current_->capture_id;
}

std::uint64_t interview_slot::serial() const {
  mutex_lock lock(m_);
  return current_ ? serial_ : 0;
}

std::uint64_t interview_slot::install(interview_session s) {
  mutex_lock lock(m_);
  current_ = std::move(s);
  // Counting up from 1 keeps 0 free for no interview.
  serial_ = ++last_serial_;
  return serial_;
}

std::optional<interview_session> interview_slot::take() {
  mutex_lock lock(m_);
  std::optional<interview_session> out;
  out.swap(current_);
  return out;
}

void interview_slot::deactivate_if_current(std::uint64_t serial) {
  mutex_lock lock(m_);
  if (current_ && serial_ == serial) active_.store(false);
}

}  // namespace qbk::interview
