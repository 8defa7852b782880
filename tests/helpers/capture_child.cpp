// A meeting capture in a process of its own, for the tests that end one
// abruptly (tests/meeting_capture_desktop_test.cpp):
//   capture_child <output device index>
// starts a capture of that output device (tracks in the meetings folder under
// XDG_DATA_HOME) and prints "started <id>", or "failed <text>" and exits 1.
// Then it prints "written <n>" every 20 ms, n being the samples the system
// track has been given so far, until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "meeting/capture.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capture_child <output device index>\n");
    return 2;
  }
  const auto index = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  qbk::meeting::recorder meeting;
  auto id = meeting.start_meeting_capture(index, "child@example.test", "t");
  if (!id) {
    std::printf("failed %s\n", id.error().message.c_str());
    return 1;
  }
  std::printf("started %s\n", id->c_str());
  std::fflush(stdout);
  auto samples = meeting.live_samples_handle();
  for (;;) {
    std::printf("written %llu\n", static_cast<unsigned long long>(samples->end()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
