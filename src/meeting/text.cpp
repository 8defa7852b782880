/*
 * Turns arbitrary bytes into valid UTF-8, copying text that is already valid unchanged.
 */
#include "meeting/text.hpp"

#include "common/record.hpp"
#include "common/text.hpp"

namespace qbk::meeting {

std::string utf8_lossy(std::string_view s) {
  if (common::valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n != 0 && i + n <= s.size() && common::valid_utf8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      // Moves on by one byte only, so the cut-off sequence E2 82 before "A" gives two replacement
      // characters and keeps the "A".
      ++i;
    }
  }
  return out;
}

}  // namespace qbk::meeting
