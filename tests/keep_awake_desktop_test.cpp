// Keep-awake holds against a stand-in logind (python3-dbusmock's logind
// template) on a private bus that this process uses as its system bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/keep_awake.hpp"
#include "support/wait.hpp"

// POSIX leaves this declaration to the program. spawn passes it on, so children see variables set
// earlier with setenv.
extern char** environ;

using namespace std::chrono_literals;

namespace {

// Returns what the command printed, or an empty string if it could not be started. Lines longer
// than the buffer arrive in pieces and are joined again.
std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
  }
  return out;
}

// The first argument must be a full path, since posix_spawn does not search PATH. The pointers
// borrow from args, which outlives the call. A failure gives -1, which end ignores.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void end(pid_t& pid) {
  // This guard matters: kill with -1 would signal every process the user may reach, and with 0 the
  // test's own group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Error output is included so that a failed call shows up in the test message. A real reply starts
// with "(", which the suite setup relies on.
std::string inhibitors() {
  return capture(
      "gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 "
      "--method org.freedesktop.login1.Manager.ListInhibitors 2>&1");
}

bool wait_for(const std::function<bool()>& ok) { return qbk::test::wait_until(ok, 2s, 20ms); }

class KeepAwake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") != 0) return;
    const std::string address = capture("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    // Two lines: the address, then the pid.
    const auto nl = address.find('\n');
    if (nl == std::string::npos) return;
    bus_address_ = address.substr(0, nl);
    bus_pid_ = std::atoi(address.substr(nl + 1).c_str());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address_.c_str(), 1);
    // Must come after the address is set, because the child finds the private bus through its
    // inherited environment.
    logind_pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
    ready_ = wait_for([] { return inhibitors().rfind("(", 0) == 0; });
  }
  static void TearDownTestSuite() {
    end(logind_pid_);
    end(bus_pid_);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
  }

  static inline std::string bus_address_;
  static inline pid_t bus_pid_ = -1;
  static inline pid_t logind_pid_ = -1;
  static inline bool ready_ = false;
};

TEST_F(KeepAwake, TheInhibitorLastsUntilTheLastHoldEnds) {
  EXPECT_EQ(inhibitors().find("sleep:idle"), std::string::npos);
  {
    qbk::platform::awake_hold meeting("Meeting capture");
    EXPECT_TRUE(qbk::platform::awake_inhibitor_active());
    EXPECT_NE(inhibitors().find("sleep:idle"), std::string::npos) << inhibitors();
    {
      qbk::platform::awake_hold dictation("Dictation recording");
      EXPECT_EQ(qbk::platform::awake_hold_count(), 2);
    }
    // The dictation ended during the meeting: the machine must stay awake.
    EXPECT_EQ(qbk::platform::awake_hold_count(), 1);
    EXPECT_TRUE(qbk::platform::awake_inhibitor_active());
    std::this_thread::sleep_for(100ms);  // still held a while later is what is tested
    EXPECT_NE(inhibitors().find("sleep:idle"), std::string::npos);
  }
  EXPECT_FALSE(qbk::platform::awake_inhibitor_active());
  // The local flag clears at once, but the bus learns of the release a little later, so this check
  // polls.
  EXPECT_TRUE(wait_for([] { return inhibitors().find("sleep:idle") == std::string::npos; })) << inhibitors();
}

TEST_F(KeepAwake, AMovedHoldIsReleasedOnce) {
  qbk::platform::awake_hold a("Dictation recording");
  // The move hands over the one hold, so the count stays at 1.
  qbk::platform::awake_hold b = std::move(a);
  a.release();  // spent: nothing happens
  EXPECT_EQ(qbk::platform::awake_hold_count(), 1);
  b.release();
  // A second release must not take the count below zero.
  b.release();
  EXPECT_EQ(qbk::platform::awake_hold_count(), 0);
}

}  // namespace
