// Process-wide log writer.
#pragma once

#include <string>
#include <string_view>

namespace qbk::common {

// any thread. Writes "[<local time>] <message>" to standard error and appends
// it to debug.log in the program folder under one process-wide lock.
void log_line(std::string_view message);

// pure. Outside text for one log line: CR and LF shown as \r and \n so the
// text cannot start a line of its own.
std::string escape_log_text(std::string_view text);

}  // namespace qbk::common
