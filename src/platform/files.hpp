// Reading whole files. POSIX behind this header only.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace qbk::platform {

// any thread. The whole content of a file (links followed); the error
// carries the system's text ("No such file or directory").
result<std::string> read_file(const std::filesystem::path& path);

}  // namespace qbk::platform
