// Process-wide log writer.
#pragma once

#include <string_view>

namespace qbk::config {

// any thread. Writes "[<local time>] <message>" to standard error and appends
// it to debug.log in the program folder under one process-wide lock.
void log_line(std::string_view message);

}  // namespace qbk::config
