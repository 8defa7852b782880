#include "common/log.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "common/log_file.hpp"
#include "common/paths.hpp"

namespace qbk::common {

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}
namespace fs = std::filesystem;

namespace {

// The one log file of the process: opened at the first line, never retried
// when that fails (lines then go to standard error only).
struct log_slot {
  std::mutex m;
  bool initialised = false;
  std::optional<common::append_file> file;
  std::filesystem::path dir;    // where `file` was opened
  std::uintmax_t written = 0;  // the file's size as far as we know
};

log_slot& slot() {
  // process-wide: the log sink is written by every thread from the first line
  // on, before any owner exists and after the last one is gone.
  static log_slot s;
  return s;
}

// The start-up migration runs before the program folder exists; a file line
// would create that folder and make the migration think it had already run.
bool stderr_only(std::string_view message) { return message.starts_with("[migration] "); }

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point t, std::string_view message) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto secs = floor<seconds>(ms);
  const auto frac = (ms - secs).count();
  const std::tm tm = common::local_tm(system_clock::to_time_t(secs));
  return fmt::format("[{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac, message);
}

std::string capped_log_message(std::string_view message) {
  if (message.size() <= k_log_message_max_bytes) return std::string(message);
  std::size_t keep = k_log_message_max_bytes;
  // Back up over UTF-8 continuation bytes so no character is split.
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{} [\u2026 {} more bytes]", message.substr(0, keep), message.size() - keep);
}

std::optional<common::append_file> open_log_file(const fs::path& program_dir) {
  std::error_code ec;
  fs::create_directories(program_dir, ec);
  const fs::path log = program_dir / "debug.log";
  // Only our own regular file rotates: a link is never renamed into the
  // previous generation (nor followed to measure its target).
  const auto st = fs::symlink_status(log, ec);
  if (!ec && fs::is_regular_file(st) && fs::file_size(log, ec) > k_log_rotate_bytes && !ec)
    fs::rename(log, program_dir / "debug.prev.log", ec);
  auto file = common::append_file::open(log, 0600);
  if (!file) {
    const std::string line = format_log_line(
        std::chrono::system_clock::now(),
        fmt::format("[log] cannot write {} ({}); lines go to standard error only", log.string(), file.error().message));
    std::fwrite(line.data(), 1, line.size(), stderr);
    return std::nullopt;
  }
  return std::move(*file);
}

void reset_log_file_for_testing() {
  auto& s = slot();
  std::lock_guard lock(s.m);
  s.initialised = false;
  s.file.reset();
}

void log_line(std::string_view message) {
  const std::string line = format_log_line(std::chrono::system_clock::now(), capped_log_message(message));
  // Standard error first and outside the lock: a stuck terminal must not
  // hold up the file, and a process without standard error just loses it.
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (stderr_only(message)) return;

  auto& s = slot();
  std::lock_guard lock(s.m);
  if (!s.initialised) {
    s.initialised = true;
    if (auto dir = app_data_dir()) {
      s.dir = *dir;
      s.file = open_log_file(*dir);
      if (s.file) s.written = s.file->size().value_or(0);
    }
  }
  if (!s.file) return;
  // A failed append loses this line only; the next one is tried again.
  if (s.file->write_all(line)) s.written += line.size();
  // Rotating only at start would let one long run grow the file without end.
  if (s.written > k_log_rotate_bytes) {
    s.file.reset();
    s.file = open_log_file(s.dir);
    s.written = s.file ? s.file->size().value_or(0) : 0;
  }
}

}  // namespace qbk::common
