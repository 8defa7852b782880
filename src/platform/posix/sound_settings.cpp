/*
 * Starts the first desktop sound settings program found on PATH and returns without waiting for it
 * to close. on_path picks the candidate, and a detached thread outlives the call to collect the
 * exit status.
 */
#include "platform/sound_settings.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace qbk::platform {
namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty entries, as between the colons of "/bin::/usr/bin", are skipped rather than read as
    // the current folder.
    if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

result<void> open_sound_settings() {
  // GNOME, KDE, then the PulseAudio mixer that works on any desktop.
  const std::vector<std::vector<std::string>> candidates = {
      {"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol", "--tab=4"}};
  for (const auto& argv_s : candidates) {
    if (!on_path(argv_s[0])) continue;
    std::vector<char*> argv;
    // The pointers borrow from candidates, which outlives the spawn call; the list must end with a
    // null.
    for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself rather than setting errno. A failed start ends
    // the search instead of trying the next candidate.
    if (rc != 0) return fail("os", std::strerror(rc), argv_s[0], rc);
    // Reap it when it exits so no zombie is left behind.
    std::thread([pid] { int status = 0; waitpid(pid, &status, 0); }).detach();
    return {};
  }
  return fail("os", "no sound settings program found (gnome-control-center, systemsettings or pavucontrol)",
              "open_sound_settings", ENOENT);
}

}  // namespace qbk::platform
