#include "support/bounded_child.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace qbk::test {

std::string run_bounded(unsigned seconds, const std::function<bool()>& body) {
  std::fflush(nullptr);  // nothing buffered twice
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::alarm(seconds);
#ifndef __SANITIZE_ADDRESS__
    // An endless read must fail the case, not push the machine into swap.
    // (The sanitizers reserve far more address space than this.)
    const rlimit mem{2ul << 30, 2ul << 30};
    ::setrlimit(RLIMIT_AS, &mem);
#endif
    const bool ok = body();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  return "killed by signal " + std::to_string(sig) + (sig == SIGALRM ? " (time-out)" : "");
}

}  // namespace qbk::test
