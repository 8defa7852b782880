#include "config/log.hpp"

#include <cstdio>
#include <mutex>

namespace qbk::config {

// Placeholder until the log writer lands: standard error only.
void log_line(std::string_view message) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace qbk::config
