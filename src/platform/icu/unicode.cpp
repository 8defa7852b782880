/*
 * Classifies code points, steps through UTF-8 in both directions and lower-cases text with ICU.
 * ASCII is lower-cased byte by byte; other text goes from UTF-8 to UTF-16, through ICU's mapping
 * and back, in buffers the caser keeps between calls. The returned view points into the caser or,
 * when ICU fails, at the input itself, so both must outlive its use.
 */
#include "platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "common/text.hpp"

namespace qbk::platform {
namespace {

bool is_ascii(std::string_view s) {
  // Unsigned, since bytes from 0x80 up would be negative in a signed char and pass as ASCII.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_unicode_word_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

utf8_step utf8_next(std::string_view text, std::size_t i) {
  const auto len = static_cast<std::int32_t>(text.size());
  auto j = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  // Needs i < text.size(). Ill-formed bytes give a negative c, yet j still advances.
  U8_NEXT(text.data(), j, len, c);
  return {c, static_cast<std::size_t>(j)};
}

utf8_step utf8_prev(std::string_view text, std::size_t start, std::size_t end) {
  auto j = static_cast<std::int32_t>(end);
  UChar32 c = 0;
  U8_PREV(text.data(), static_cast<std::int32_t>(start), j, c);
  return {c, static_cast<std::size_t>(j)};
}

// Each buffer is sized for the worst case of its step (UTF-16 never needs
// more units than the UTF-8 has bytes, nor UTF-8 more than 3 bytes a unit),
// so only full lower-casing, which can lengthen the text, may need a retry.
std::string_view lower_caser::lower(std::string_view text) {
  if (is_ascii(text)) {
    out_.assign(text);
    for (char& ch : out_) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out_;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t units = 0;
  wide_.resize(text.size());
  u_strFromUTF8WithSub(wide_.data(), static_cast<std::int32_t>(wide_.size()), &units, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return text;
  // The root locale gives the language-neutral mapping (final sigma included).
  std::int32_t lower_units = 0;
  // On overflow ICU returns the length it needs, so the next pass fits: twenty U+0130 are 20 units
  // and get room for 36, but each becomes two units, so the retry takes 40.
  for (std::size_t capacity = static_cast<std::size_t>(units) + 16;; capacity = static_cast<std::size_t>(lower_units)) {
    lower_.resize(capacity);
    status = U_ZERO_ERROR;
    lower_units =
        u_strToLower(lower_.data(), static_cast<std::int32_t>(lower_.size()), wide_.data(), units, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  if (U_FAILURE(status)) return text;
  status = U_ZERO_ERROR;
  std::int32_t bytes = 0;
  out_.resize(static_cast<std::size_t>(lower_units) * 3);
  u_strToUTF8(out_.data(), static_cast<std::int32_t>(out_.size()), &bytes, lower_.data(), lower_units, &status);
  if (U_FAILURE(status)) return text;
  out_.resize(static_cast<std::size_t>(bytes));
  return out_;
}

std::string utf8_lower(std::string_view text) {
  if (!common::valid_utf8(text)) {
    // Keeps every byte but A to Z; the caser would put U+FFFD in place of ill-formed ones.
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  lower_caser caser;
  // Copied because the view may point into caser, which ends here.
  return std::string(caser.lower(text));
}

}  // namespace qbk::platform
