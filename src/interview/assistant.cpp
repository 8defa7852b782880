#include "interview/assistant.hpp"

#include <algorithm>

namespace qbk::interview {

assistant::assistant(meeting::recorder& meeting, runtime_seam seam, std::optional<backend_settings> backend)
    : meeting_(meeting), seam_(std::move(seam)), workers_(seam_.spawn), settings_override_(std::move(backend)) {}

assistant::~assistant() { (void)stop(std::nullopt); }

bool assistant::spawn_worker(std::function<void()> work) { return workers_.spawn(std::move(work)); }

clock_point assistant::now() const { return seam_.now ? seam_.now() : std::chrono::steady_clock::now(); }

void assistant::sleep_for(std::chrono::milliseconds d) {
  if (seam_.sleep) return seam_.sleep(d);
  (void)workers_.sleep_for(d);
}

std::size_t assistant::stop(std::optional<std::chrono::milliseconds> grace) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (grace) deadline = std::chrono::steady_clock::now() + *grace;
  workers_.close();
  // The voice-activity thread ends at its stop flag, and the generations the
  // end advances supersede answers still streaming. A start still connecting
  // is waited for within the grace; once it ends it finds no thread to start
  // and undoes itself.
  if (auto claim = slot_.acquire(deadline); claim && slot_.serial() != 0) (void)end_interview_session();
  if (!deadline) return workers_.wait_idle(std::nullopt);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return workers_.wait_idle(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace qbk::interview
