// Keeping the machine awake while audio is captured (dictation and meeting
// capture alike).
//
// The holds are counted process-wide: the machine may sleep again only when
// the last hold ends, so a dictation that ends during a meeting does not let
// the meeting's machine go to sleep.
#pragma once

namespace qbk::platform {

// A move-only hold on "stay awake". Construct one when a
// capture starts and let it go when the capture ends; any thread.
class awake_hold {
 public:
  // reason: a short text shown by the system's inhibitor list.
  explicit awake_hold(const char* reason);
  awake_hold(awake_hold&& o) noexcept;
  awake_hold& operator=(awake_hold&& o) noexcept;
  awake_hold(const awake_hold&) = delete;
  awake_hold& operator=(const awake_hold&) = delete;
  ~awake_hold();

  // Ends the hold early (idempotent).
  void release();

 private:
  bool held_ = false;
};

// any thread. How many holds are live (for tests and the activity query).
int awake_hold_count();
// any thread. True while the system inhibitor is actually taken.
bool awake_inhibitor_active();

}  // namespace qbk::platform
