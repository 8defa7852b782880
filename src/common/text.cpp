/*
 * Checks UTF-8 text and trims white space from it by walking code points, without allocating or
 * keeping state. Validation steps forward by each sequence's length, with length 0 meaning
 * malformed. Trimming decodes one code point at a time at either end, and the view it returns
 * points into the caller's bytes.
 */
#include "common/text.hpp"

#include <cstdint>

namespace qbk::common {
namespace {

// Decodes the code point at s[i]; returns its length, 0 when invalid.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point for each length, indexed by len, to reject overlong forms: C0 A0 decodes
  // to 0x20, below 0x80, so it does not pass as a space.
  static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < k_min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

// Needs i < s.size(), because s[i] is read before the bounds check.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only encode values up to 0x7F, so starting at C2 rules out two-byte overlongs
  // here.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // F4 90 80 80 gives 0x110000 and fails the upper limit.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

bool valid_utf8(std::string_view s, std::size_t* bad_at) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      // Written only on failure.
      if (bad_at) *bad_at = i;
      return false;
    }
    i += n;
  }
  return true;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    const size_t n = decode_utf8(s, 0, cp);
    if (n == 0 || !unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Back up to the lead byte of the last code point (at most 3 continuation bytes).
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const size_t n = decode_utf8(s, start, cp);
    // The sequence must end exactly at the end of s: in 20 80 the space decodes with length 1, not
    // 2, so the stray byte stops the trim.
    if (n == 0 || start + n != s.size() || !unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace qbk::common
