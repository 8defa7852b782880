// Speaking metrics of a set of dictations: filler words, vocabulary, clarity
// (Flesch-Kincaid grade and Flesch reading ease), hedging, and how many went
// through a tidy-up style. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qbk::speech_metrics {

// One dictation as the metrics read it; the views must outlive the call.
struct speech_entry {
  std::string_view text;
  std::optional<std::string_view> style;  // absent: the plain "spoken" style
};

// The SpeechIntelligence object: {clarity, confidence, filler_words,
// post_processing, vocabulary}, keys in byte order, floats always written
// with a fraction. Never fails.
nlohmann::json compute_speech_metrics(std::span<const speech_entry> entries);

// Unicode default full lower-casing of UTF-8 text (invalid bytes become
// U+FFFD; ASCII text takes a byte-wise path with the same result).
std::string lower_case(std::string_view text);

// The token without its leading and trailing characters that are neither
// Alphabetic nor numeric (Nd, Nl, No); may be empty.
std::string_view trim_word_punctuation(std::string_view token);

// Calls `each` with every maximal run of non-White_Space characters.
template <class F>
void for_each_token(std::string_view text, F&& each);

// Number of maximal runs of non-White_Space characters; punctuation alone
// between blanks counts.
std::uint64_t count_words(std::string_view text);

// Runs of a, e, i, o, u in a trimmed, lower-cased word; at least 1.
std::uint64_t count_syllables(std::string_view word);

// Length in bytes of the White_Space character at text[i], or 0 when the
// character there is not White_Space.

namespace detail {
std::size_t non_ascii_white_space_length_at(std::string_view text, std::size_t i);
}

inline std::size_t white_space_length_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  return detail::non_ascii_white_space_length_at(text, i);
}

template <class F>
void for_each_token(std::string_view text, F&& each) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t ws = white_space_length_at(text, i); ws > 0) {
      i += ws;
      continue;
    }
    const std::size_t start = i;
    do {
      ++i;
    } while (i < text.size() && white_space_length_at(text, i) == 0);
    each(text.substr(start, i - start));
  }
}

}  // namespace qbk::speech_metrics
