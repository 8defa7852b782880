// The pieces of the log writer, for tests and for the writer itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.hpp"

namespace qbk::common {

// debug.log moves to debug.prev.log when it is strictly larger than this: at
// the first line of a run, and after any line that takes it past the size.
inline constexpr std::uintmax_t k_log_rotate_bytes = 1024 * 1024;

// The longest message one log line keeps; the rest is cut and its length
// noted, so that no caller (a page's text above all) can flood the log.
inline constexpr std::size_t k_log_message_max_bytes = 8 * 1024;

// pure. `message` cut to k_log_message_max_bytes at a UTF-8 character
// boundary, followed by " [… N more bytes]" when anything was cut.
std::string capped_log_message(std::string_view message);

// pure (reads the time zone). "[%Y-%m-%d %H:%M:%S.mmm] message\n" in local
// time, the milliseconds truncated.
std::string format_log_line(std::chrono::system_clock::time_point t, std::string_view message);

// any thread. Creates `program_dir`, moves debug.log to debug.prev.log when it
// is larger than 1 MiB, and opens debug.log for appending (created 0600: it
// carries e-mail addresses and transcripts). nullopt when it cannot be opened,
// and when a link, pipe or anything but a regular file is in its place (our
// lines are never written through a planted link).
std::optional<common::append_file> open_log_file(const std::filesystem::path& program_dir);

// Tests only: forget the process's log file so that the next log_line opens
// it again from the current environment.
void reset_log_file_for_testing();

}  // namespace qbk::common
