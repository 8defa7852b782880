/*
 * Spawns programs with their standard output on a pipe, reads that output against a deadline, and
 * ends and reaps them on destruction. Output passes from the pipe into a buffer that read_line
 * cuts into lines and read_all drains, while try_wait records the exit status. run_command
 * combines these for one-shot commands, and the gdbus helpers build on it. The private bus instead
 * keeps its daemon as a member, so the daemon lives as long as the bus object.
 */
#include "support/child_process.hpp"
#include "support/scoped_data_home.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace qbk::test {
namespace {

using clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative time-out as "wait forever"; with zero it still
// picks up output that is already there.
int remaining_ms(clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv, process_group group, child_input input)
    : own_group_(group == process_group::own) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Close-on-exec on both ends: no other child inherits the writer, so the
  // child's input ends exactly when this process goes.
  int in[2] = {-1, -1};
  if (input == child_input::ours && ::pipe2(in, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 lacks close-on-exec, so the child keeps its standard output while the
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (in[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group_) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what lets the destructor
    // signal -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (in[0] >= 0) ::close(in[0]);
  // Stays -1 when the input is inherited, and the destructor then skips it.
  in_fd_ = in[1];
  // posix_spawnp returns the error number instead of setting errno. The remaining pipe ends are
  // closed here because a constructor that throws gets no destructor call.
  if (rc != 0) {
    ::close(fds[0]);
    if (in_fd_ >= 0) ::close(in_fd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  out_fd_ = fds[0];
}

child_process::~child_process() {
  // With a group of its own, the group's id is the child's pid, and Linux
  // gives that number to no new process while any member of the group lives.
  const pid_t target = own_group_ ? -pid_ : pid_;
  if (!try_wait()) {
    ::kill(target, SIGTERM);
    // Up to 100 waits of 20 ms, so about two seconds to exit after SIGTERM before SIGKILL.
    for (int i = 0; i < 100 && !try_wait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!try_wait()) {
      ::kill(target, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // What the child started and left behind (they are not ours to reap).
  if (own_group_) ::kill(-pid_, SIGKILL);
  if (out_fd_ >= 0) ::close(out_fd_);
  if (in_fd_ >= 0) ::close(in_fd_);
}

std::optional<std::string> child_process::read_line(std::chrono::milliseconds timeout) {
  // Fixed once, so output arriving in small pieces cannot extend the total wait.
  const auto deadline = clock::now() + timeout;
  for (;;) {
    // The buffer comes before the pipe: if one read brings "a\nb\nc", two calls return "a" and "b"
    // without polling, and "c" waits for its newline.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_fd_ < 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    // End of output and read errors both close the pipe. An unfinished line stays in buffer_,
    // where read_all can still collect it.
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string child_process::read_all(std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  std::string out;
  while (auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)))) out += *line + "\n";
  // A last line without a newline, once the output has closed.
  out += buffer_;
  buffer_.clear();
  return out;
}

std::optional<int> child_process::try_wait() {
  // A reaped child cannot be waited for again, so the first result is kept and later calls return
  // it.
  if (status_) return status_;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}

command_result run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  child_process child(argv);
  // Taken before reading, so reading and waiting for the exit share one time-out. Output is
  // drained first, as a child blocked on a full pipe would never exit.
  const auto deadline = clock::now() + timeout;
  command_result result;
  result.out = child.read_all(timeout);
  for (;;) {
    if (auto status = child.try_wait()) {
      result.status = *status;
      break;
    }
    // The status is still -1 here, the same value as for a child killed by a signal.
    if (clock::now() >= deadline) break;  // the destructor kills it
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

std::vector<std::string> private_bus::daemon_argv(const std::string& service_dir) {
  std::vector<std::string> argv{"dbus-daemon", "--nofork", "--nosyslog", "--print-address=1"};
  if (service_dir.empty()) {
    argv.push_back("--session");
    return argv;
  }
  const std::string config = service_dir + "/bus.conf";
  std::string xml =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n  <servicedir>" +
      service_dir + "</servicedir>\n</busconfig>\n";
  // Must be on disk before the daemon starts; daemon_ is initialised from this function's result,
  // which ensures that order.
  write_file(config, xml);
  argv.push_back("--config-file=" + config);
  return argv;
}

private_bus::private_bus(const std::string& service_dir)
    : daemon_(daemon_argv(service_dir), process_group::own) {
  auto line = daemon_.read_line(std::chrono::seconds(20));
  // If this throws, daemon_ is already constructed, so its destructor still ends the daemon.
  if (!line || line->empty()) throw std::runtime_error("dbus-daemon printed no address");
  address_ = *line;
}

bool wait_for_bus_name(const std::string& address, const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  while (clock::now() < deadline) {
    auto r = run_command({"gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name});
    // The call succeeds even when the name has no owner, so the printed reply has to be checked as
    // well as the status.
    if (r.status == 0 && r.out.find("true") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string gdbus_call(const std::string& address, const std::string& dest, const std::string& path,
                       const std::string& method, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"gdbus", "call",        "--address", address, "--dest",
                                dest,    "--object-path", path,      "--method", method};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_command(argv);
  if (r.status != 0) {
    ADD_FAILURE() << "gdbus call " << method << " failed (status " << r.status << ")";
    return {};
  }
  // A successful call that prints nothing yields "()", so an empty string means failure only.
  return r.out.empty() ? std::string("()") : r.out;
}

std::string system_python() { return "/usr/bin/python3"; }

}  // namespace qbk::test
