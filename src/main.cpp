// Quillbrook: the process the user starts.
//
// Start-up order: the shell with `main`, then setup (settings, recordings,
// hotkeys, session watcher, tray, the other windows, level meters), then the
// loop on this thread until the tray's quit or a page's process exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/shell.hpp"

namespace {

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

int main() {
  qbk::shell::shell_options options;
  options.automation = env_is_one("QUILLBROOK_AUTOMATION");
  options.console_to_stdout = env_is_one("QUILLBROOK_CONSOLE");

  qbk::shell::register_shell_commands();

  if (auto r = qbk::shell::start_shell(options); !r) {
    std::fprintf(stderr, "Quillbrook could not run: %s\n", r.error().describe().c_str());
    return 1;
  }

  if (auto r = qbk::shell::create_setup_windows([] { return false; }); !r) {
    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().describe().c_str());
    return 1;
  }

  return qbk::shell::run_shell();
}
