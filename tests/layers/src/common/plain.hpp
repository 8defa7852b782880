// The lowest unit: the C and C++ libraries, fmt and nlohmann/json only.
#pragma once
#include <string>
#include <unistd.h>
#include <fmt/core.h>
#include <nlohmann/json_fwd.hpp>
inline std::string plain() { return fmt::format("{}", ::getpid()); }
