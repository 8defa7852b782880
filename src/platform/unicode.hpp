// Unicode character properties, UTF-8 stepping and full lower-casing (ICU
// behind this header), for code that classifies the words of a text.
// All functions are pure and may run on any thread; a lower_caser belongs to
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::platform {

// The White_Space property.
bool is_unicode_white_space(char32_t c);

// Alphabetic, or a number of category Nd, Nl or No: a character that belongs
// to a word.
bool is_unicode_word_char(char32_t c);

// One UTF-8 step. code_point is negative for an ill-formed sequence, which
// is then passed over as a whole (its longest ill-formed prefix), so a walk
// always moves on.
struct utf8_step {
  std::int32_t code_point = -1;
  std::size_t index = 0;  // after the character (next), or at its start (prev)
};

// The character that starts at byte i (i < text.size()).
utf8_step utf8_next(std::string_view text, std::size_t i);
// The character that ends just before byte end (end > start), not reaching
// before byte start.
utf8_step utf8_prev(std::string_view text, std::size_t start, std::size_t end);

// Lower-cases one text after another into buffers kept between calls, so a
// long list of texts costs no allocation per text once they have grown. The
// root locale's full mapping (final sigma included); ill-formed UTF-8 reads
// as U+FFFD. When ICU fails the text comes back unchanged.
class lower_caser {
 public:
  // The lower-cased text; valid until the next call.
  std::string_view lower(std::string_view text);

 private:
  std::vector<char16_t> wide_, lower_;
  std::string out_;
};

// any thread. The same mapping for one text ("İ" -> "i̇"). Ill-formed UTF-8
// is lower-cased in its ASCII letters only, so nothing of it is dropped or
// replaced.
std::string utf8_lower(std::string_view text);

}  // namespace qbk::platform
