/*
 * Reads the threads of this process from /proc/self/task, where each thread has a folder named by
 * its id. The counts and names are looks at a moving target, since threads may start or end during
 * the walk. A file that cannot be read gives an empty string, which the callers take to mean that
 * the thread has gone.
 */
#include "support/threads.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qbk::test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string thread_name(const fs::path& task) {
  std::string name = read_text(task / "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

std::map<int, thread_info> process_threads() {
  std::map<int, thread_info> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    thread_info t;
    t.name = thread_name(e.path());
    std::istringstream sched(read_text(e.path() / "schedstat"));
    double ns = 0;
    if (t.name.empty() || !(sched >> ns)) continue;  // ended meanwhile
    // The first schedstat field is nanoseconds on a CPU: 2500000000 becomes 2.5.
    t.cpu_seconds = ns / 1e9;
    std::istringstream status(read_text(e.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      // Matching at position 0 keeps out the "nonvoluntary_ctxt_switches:" line; 24 is the length
      // of the prefix.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary_switches = std::stoull(line.substr(24));
    }
    out[std::atoi(e.path().filename().c_str())] = std::move(t);
  }
  return out;
}

int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& [tid, t] : process_threads()) n += t.name == name;
  return n;
}

int this_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

bool thread_asleep(int tid) {
  // "pid (comm) S ...": the state follows the last ')' (a name may hold one).
  const std::string stat = read_text(fs::path("/proc/self/task") / std::to_string(tid) / "stat");
  // The state letter comes two places after the parenthesis, past one space.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'S' || state == 'D';
}

std::string this_thread_name() {
  return thread_name(fs::path("/proc/self/task") / std::to_string(::syscall(SYS_gettid)));
}

}  // namespace qbk::test
