// Child processes for desktop tests: outside peers (a private dbus-daemon,
// python-dbusmock services) and one-shot probes (gdbus calls).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qbk::test {

// Whether a child leads a process group of its own. A peer that starts
// processes of its own (a bus daemon activating services) leads one, so that
// ending it ends them too: otherwise they outlive the test, holding its
// output open, and the test runner waits for them until its time-out.
enum class process_group { shared, own };

// What the child reads. `ours`: a pipe whose only writer is this process, so
// the child sees its input end when we end in any way, a crash or an abort
// included, and a peer that exits at the end of its input (the stand-in's
// --exit-with-stdin) never outlives the test that started it.
enum class child_input { inherited, ours };

// A running child whose standard output is a pipe we read; its standard
// error goes to ours. The destructor ends it (SIGTERM, then SIGKILL) and
// reaps it; with a group of its own, everything left in the group too.
class child_process {
 public:
  // argv[0] is looked up in PATH. The child inherits our environment as it
  // is at this call.
  explicit child_process(const std::vector<std::string>& argv, process_group group = process_group::shared,
                         child_input input = child_input::inherited);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // One line of output without its newline; nullopt on time-out or end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Everything written so far plus what comes until the child closes its output.
  std::string read_all(std::chrono::milliseconds timeout);
  // The exit status once the child has ended (-1 when killed by a signal).
  std::optional<int> try_wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool own_group_ = false;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

struct command_result {
  int status = -1;
  std::string out;
};

// Runs a command to its end (killed after the time-out).
command_result run_command(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A private message bus (dbus-daemon with the session configuration, plus
// `service_dir` for services of the test's own), for a test that must not
// share the desktop's buses. The services it starts end with it.
class private_bus {
 public:
  explicit private_bus(const std::string& service_dir = {});
  const std::string& address() const { return address_; }

 private:
  static std::vector<std::string> daemon_argv(const std::string& service_dir);
  child_process daemon_;
  std::string address_;
};

// Waits until `name` has an owner on the bus at `address`.
bool wait_for_bus_name(const std::string& address, const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// `gdbus call` on the bus at `address`; returns its output, or "" on failure
// (the failure is printed to the test log).
std::string gdbus_call(const std::string& address, const std::string& dest, const std::string& path,
                       const std::string& method, const std::vector<std::string>& args = {});

// The Debian python3 that sees python3-dbusmock (not a PATH-first one).
std::string system_python();

}  // namespace qbk::test
