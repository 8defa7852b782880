// The pieces of the log writer, for tests and for the writer itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.hpp"

namespace qbk::common {

// debug.log rotates when it is strictly larger than this at the first line of a run.
inline constexpr std::uintmax_t k_log_rotate_bytes = 1024 * 1024;

// pure (reads the time zone). "[%Y-%m-%d %H:%M:%S.mmm] message\n" in local
// time, the milliseconds truncated.
std::string format_log_line(std::chrono::system_clock::time_point t, std::string_view message);

// any thread. Creates `program_dir`, moves debug.log to debug.prev.log when it
// is larger than 1 MiB, and opens debug.log for appending (created 0600: it
// carries e-mail addresses and transcripts). nullopt when it cannot be opened.
std::optional<common::append_file> open_log_file(const std::filesystem::path& program_dir);

// Tests only: forget the process's log file so that the next log_line opens
// it again from the current environment.
void reset_log_file_for_testing();

}  // namespace qbk::common
