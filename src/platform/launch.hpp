// Starting other programs: the desktop's handler for a file, or a named
// program with an argument vector. Never through a command interpreter, so
// no text we pass is ever parsed as shell syntax.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

// any thread. Opens `file` with the application the desktop associates with
// its type; does not wait for it. The error carries the desktop's text.
result<void> open_with_default_app(const std::filesystem::path& file);

// any thread. The absolute path of an executable named `name` on PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

// any thread. Starts argv[0] (an absolute path) with argv[1..]; does not
// wait, and the child is reaped without our help.
result<void> spawn_detached(const std::vector<std::string>& argv);

}  // namespace qbk::platform
