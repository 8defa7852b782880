/*
 * Converts between clock times and RFC 3339 text using calendar arithmetic in UTC. The writer
 * splits a time into whole seconds and a non-negative fraction before printing. The parser moves
 * one cursor from left to right, stops at the first mismatch, and checks ranges before turning the
 * date into a day count, because the month indexes a table.
 */
#include "common/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace qbk::common {
namespace {

constexpr std::int64_t k_ns_per_s = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days; 1970-01-01 gives 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

}  // namespace

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / k_ns_per_s;
  std::int64_t frac = ns % k_ns_per_s;
  // Division truncates toward zero, so half a second before the epoch arrives as 0 s and
  // -500000000 ns and becomes -1 s and 500000000 ns.
  if (frac < 0) {
    frac += k_ns_per_s;
    --secs;
  }
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  return out + "+00:00";
}

std::optional<instant> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&](std::size_t n) -> std::optional<std::int64_t> {
    if (i + n > s.size()) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  };
  // Consumes a character only on a match, so optional parts can be tried without losing the
  // position.
  auto expect = [&](std::string_view options) {
    if (i < s.size() && options.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  auto y = digits(4);
  if (!y || !expect("-")) return std::nullopt;
  auto mo = digits(2);
  if (!mo || !expect("-")) return std::nullopt;
  auto d = digits(2);
  if (!d || !expect("Tt ")) return std::nullopt;
  auto h = digits(2);
  if (!h || !expect(":")) return std::nullopt;
  auto mi = digits(2);
  if (!mi || !expect(":")) return std::nullopt;
  auto se = digits(2);
  if (!se) return std::nullopt;
  // The month test must come first, as it guards the table lookup. Second 60 is accepted and
  // counts as the next minute's second 0.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, static_cast<unsigned>(*mo)) || *h > 23 || *mi > 59 ||
      *se > 60) {
    return std::nullopt;
  }
  std::int64_t frac_ns = 0;
  if (expect(".")) {
    std::size_t start = i, n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are dropped, not rounded, which also prevents overflow; ".5" is
      // padded below to 500000000.
      if (n < 9) frac_ns = frac_ns * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (i == start) return std::nullopt;
    for (; n < 9; ++n) frac_ns *= 10;
  }
  std::int64_t offset_s = 0;
  if (!expect("Zz")) {
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
    const bool neg = s[i++] == '-';
    auto oh = digits(2);
    if (!oh || !expect(":")) return std::nullopt;
    auto om = digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_s = (*oh * 3600 + *om * 60) * (neg ? -1 : 1);
  }
  if (i != s.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
  // Local time minus its offset is UTC: 14:00+02:00 becomes 12:00.
  return instant{days * 86400 + *h * 3600 + *mi * 60 + *se - offset_s, frac_ns};
}

}  // namespace qbk::common
