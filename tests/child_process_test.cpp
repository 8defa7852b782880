// The test peers' own process handling: a bus started for a test takes the
// services it activated with it when it ends, so nothing outlives the test
// holding its output open (the runner would wait for that until its
// time-out).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// Alive and not a zombie (an orphan the container's first process never reaps).
bool running(pid_t pid) {
  const std::string stat = qbk::test::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(PrivateBus, ServicesItActivatedEndWithIt) {
  qbk::test::temp_dir dir;
  const auto pid_file = dir.path() / "service.pid";
  // A service that starts and never takes its name, as a slow or stuck
  // activated service does.
  qbk::test::write_file(dir.path() / "org.quillbrook.test.Lingering.service",
                        "[D-BUS Service]\nName=org.quillbrook.test.Lingering\n"
                        "Exec=/bin/sh -c 'echo $$ > " + pid_file.string() + "; exec sleep 300'\n");
  pid_t service = -1;
  {
    qbk::test::private_bus bus(dir.path().string());
    qbk::test::child_process caller({"gdbus", "call", "--address", bus.address(), "--dest", "org.freedesktop.DBus",
                                     "--object-path", "/org/freedesktop/DBus", "--method",
                                     "org.freedesktop.DBus.StartServiceByName", "org.quillbrook.test.Lingering", "0"});
    ASSERT_TRUE(qbk::test::wait_until([&] { return !qbk::test::read_file(pid_file).empty(); }, 20s, 20ms)) << "the bus started nothing";
    service = std::stoi(qbk::test::read_file(pid_file));
    ASSERT_TRUE(running(service));
  }
  EXPECT_TRUE(qbk::test::wait_until([&] { return !running(service); }, 5s, 20ms)) << "the activated service outlived its bus";
  if (running(service)) ::kill(service, SIGKILL);
}

}  // namespace
