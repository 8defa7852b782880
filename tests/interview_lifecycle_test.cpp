// The interview's lifecycle without a capture: work that outlives the
// interview it was started for acts on that interview only, also when the
// next one runs under the same session id.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "interview/assistant.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "meeting/capture.hpp"

namespace {

using qbk::interview::assistant;
using qbk::interview::interview_session;

constexpr const char* sid = "3b0f7a2e-5c14-4d8e-9a61-7e2f0c9d4b18";

// Spawned work waits here until the test runs it.
struct held_work {
  std::mutex m;
  std::vector<std::function<void()>> works;
  qbk::interview::runtime_seam seam() {
    qbk::interview::runtime_seam s;
    s.spawn = [this](std::function<void()> w) {
      std::lock_guard lock(m);
      works.push_back(std::move(w));
      return true;
    };
    return s;
  }
  void run_all() {
    std::vector<std::function<void()>> taken;
    {
      std::lock_guard lock(m);
      taken.swap(works);
    }
    for (auto& w : taken) w();
  }
};

interview_session session_on(const std::string& capture) {
  return {capture, sid, "Platform team", "ana@example.org", std::make_shared<std::atomic<bool>>(false)};
}

TEST(InterviewLifecycle, ACaptureFailureEndsOnlyTheInterviewItHappenedTo) {
  qbk::meeting::recorder meeting;
  held_work held;
  assistant copilot(meeting, held.seam(), qbk::interview::backend_settings{});

  copilot.install_interview_for_testing(session_on("capture-1"));
  copilot.stop_interview_on_capture_failure();  // its end waits in `held`
  // Meanwhile the user stops and starts again, under the same session id.
  ASSERT_TRUE(copilot.stop_interview_checked("capture-1"));
  copilot.install_interview_for_testing(session_on("capture-2"));

  held.run_all();
  copilot.wait_for_capture_failure_stops();
  EXPECT_TRUE(copilot.interview_active());
  EXPECT_EQ(copilot.current_interview_session_id(), sid);
  auto stopped = copilot.stop_interview_checked("capture-2");
  ASSERT_TRUE(stopped) << "the second interview was ended by the first one's failure";
  EXPECT_EQ(stopped->session_id, sid);

  // Still the first one's: its end goes through.
  copilot.install_interview_for_testing(session_on("capture-3"));
  copilot.stop_interview_on_capture_failure();
  held.run_all();
  copilot.wait_for_capture_failure_stops();
  EXPECT_FALSE(copilot.interview_active());
  EXPECT_EQ(copilot.current_interview_session_id(), "");
  held.run_all();
}

}  // namespace
