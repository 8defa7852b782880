// The status line's text of an HTTP reply, for messages and log lines.
#pragma once

#include <string>

namespace qbk::backend {

// pure. "400 Bad Request"; "599 <unknown status code>".
std::string status_text(long status);

}  // namespace qbk::backend
