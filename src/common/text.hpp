// UTF-8 text: validity, code points and Unicode white space. Pure, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qbk::common {

// The byte length of the well-formed UTF-8 sequence at s[i] (no overlongs,
// no surrogates, at most U+10FFFF), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// true when `s` is well-formed UTF-8; otherwise `*bad_at` (when given) is the
// offset of the first byte that starts no valid sequence.
bool valid_utf8(std::string_view s, std::size_t* bad_at = nullptr);

// The Unicode White_Space property.
bool unicode_space(char32_t c);

// `text` without Unicode White_Space at either end; invalid UTF-8 stops the trim.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace qbk::common
