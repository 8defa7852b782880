// Names the calling thread for debuggers and `ps -L` (at most 15 bytes are
// kept: the kernel's limit).
#pragma once

#include <string_view>

namespace qbk::platform {

// The calling thread. A failure leaves the name as it was: names only help
// whoever looks at the process.
void name_this_thread(std::string_view name);

}  // namespace qbk::platform
