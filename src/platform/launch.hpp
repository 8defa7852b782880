// Opening a file with the desktop's handler for its type. Never through a
// command interpreter, so no path we pass is ever parsed as shell syntax.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace qbk::platform {

// any thread. Opens `file` with the application the desktop associates with
// its type; does not wait for it. The error carries the desktop's text.
result<void> open_with_default_app(const std::filesystem::path& file);

}  // namespace qbk::platform
