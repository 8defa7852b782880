// Instants as RFC 3339 text: the one writer and reader of the stored and
// exchanged timestamps. Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbk::common {

// "2026-12-14T14:20:31.123456789+00:00": UTC, numeric offset, the fraction
// left out when zero, else 3, 6 or 9 digits (the fewest that hold it).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

// The instant of an RFC 3339 date-time with any offset (or "Z"), as whole
// seconds since the Unix epoch plus nanoseconds; nullopt when the text is no
// such date-time. Years 0000 to 9999 all fit.
struct instant {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;  // 0 .. 999'999'999
};
std::optional<instant> parse_rfc3339(std::string_view text);

}  // namespace qbk::common
