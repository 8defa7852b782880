#include "speech_metrics/speech_metrics.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "platform/unicode.hpp"

namespace qbk::speech_metrics {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> k_filler_words = {"um",    "uh",       "like",     "basically",
                                                            "actually", "right", "literally"};
// The phrases matched as substrings: the 4 filler phrases, then the 10
// hedging phrases ("sort of" and "kind of" are in both lists and count in
// both). One table, so that one walk over a text counts them all.
constexpr std::array<std::string_view, 14> k_phrases = {
    "you know", "sort of", "kind of", "i mean",                                   // fillers
    "i think",  "i guess", "maybe",   "probably", "perhaps",  "sort of", "kind of",  // hedges
    "i believe", "it seems", "not sure"};
constexpr std::size_t k_filler_phrase_count = 4;

// Halves away from zero.
double round2(double x) { return std::round(x * 100) / 100; }

inline bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return platform::is_unicode_word_char(c);
}

// Counts the occurrences of a list of phrases in one walk over a text,
// trying at each byte only the phrases that begin with it. Occurrences of a
// phrase do not overlap: its scan goes on right after each of its matches,
// and each phrase keeps its own resume position, so the counts are those of
// a separate left-to-right scan per phrase. The phrases are ASCII and UTF-8
// never puts an ASCII byte inside a multi-byte character, so a byte search
// finds exactly the character matches.
template <std::size_t N>
class phrase_counter {
 public:
  constexpr explicit phrase_counter(const std::array<std::string_view, N>& phrases) : phrases_(phrases) {
    for (std::size_t k = 0; k < N; ++k) starting_with_[static_cast<unsigned char>(phrases[k][0])] |= 1u << k;
  }

  // Adds each phrase's occurrences in `text` to counts[k].
  void count(std::string_view text, std::array<std::uint32_t, N>& counts) const {
    std::array<std::size_t, N> resume{};
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (std::uint32_t set = starting_with_[static_cast<unsigned char>(text[i])]; set != 0; set &= set - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(set));
        if (i >= resume[k] && matches_at(text, i, phrases_[k])) {
          ++counts[k];
          resume[k] = i + phrases_[k].size();
        }
      }
    }
  }

 private:
  static_assert(N <= 32, "one bit per phrase");

  // The first byte is known to match. A byte loop rather than memcmp: the
  // phrases are short and most candidates differ at their second byte.
  static bool matches_at(std::string_view text, std::size_t i, std::string_view phrase) {
    if (text.size() - i < phrase.size()) return false;
    for (std::size_t j = 1; j < phrase.size(); ++j) {
      if (text[i + j] != phrase[j]) return false;
    }
    return true;
  }

  std::array<std::string_view, N> phrases_;
  std::array<std::uint32_t, 256> starting_with_{};  // bit k: phrase k begins with that byte
};

constexpr phrase_counter k_phrase_counter(k_phrases);

// The place of `word` in k_filler_words, or -1.
int filler_word_index(std::string_view word) {
  const auto* found = std::find(k_filler_words.begin(), k_filler_words.end(), word);
  return found == k_filler_words.end() ? -1 : static_cast<int>(found - k_filler_words.begin());
}

// Hashes std::string and std::string_view alike, so the table of distinct words
// is searched with a view into the text.
struct word_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

std::size_t detail::non_ascii_white_space_length_at(std::string_view text, std::size_t i) {
  const auto step = platform::utf8_next(text, i);
  if (step.code_point < 0 || !platform::is_unicode_white_space(static_cast<char32_t>(step.code_point))) return 0;
  return step.index - i;
}

std::string lower_case(std::string_view text) { return std::string(platform::lower_caser().lower(text)); }

std::string_view trim_word_punctuation(std::string_view token) {
  const auto len = static_cast<std::int32_t>(token.size());
  // An ASCII byte is a whole character: only the others need decoding.
  std::int32_t begin = 0;
  while (begin < len) {
    const auto b = static_cast<unsigned char>(token[static_cast<std::size_t>(begin)]);
    if (b < 0x80) {
      if (is_word_char(b)) break;
      ++begin;
      continue;
    }
    const auto step = platform::utf8_next(token, static_cast<std::size_t>(begin));
    if (step.code_point >= 0 && is_word_char(static_cast<char32_t>(step.code_point))) break;
    begin = static_cast<std::int32_t>(step.index);
  }
  std::int32_t end = len;
  while (end > begin) {
    const auto b = static_cast<unsigned char>(token[static_cast<std::size_t>(end - 1)]);
    if (b < 0x80) {
      if (is_word_char(b)) break;
      --end;
      continue;
    }
    const auto step = platform::utf8_prev(token, 0, static_cast<std::size_t>(end));
    if (step.code_point >= 0 && is_word_char(static_cast<char32_t>(step.code_point))) break;
    end = static_cast<std::int32_t>(step.index);
  }
  return token.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::uint64_t count_words(std::string_view text) {
  std::uint64_t n = 0;
  for_each_token(text, [&](std::string_view) { ++n; });
  return n;
}

std::uint64_t count_syllables(std::string_view word) {
  std::uint64_t runs = 0;
  bool in_run = false;
  for (char ch : word) {
    const bool vowel = ch == 'a' || ch == 'e' || ch == 'i' || ch == 'o' || ch == 'u';
    if (vowel && !in_run) ++runs;
    in_run = vowel;
  }
  return runs == 0 ? 1 : runs;
}

json compute_speech_metrics(std::span<const speech_entry> entries) {
  std::uint64_t words = 0, syllables = 0, marks = 0, processed = 0;
  // Each text is lower-cased into the same buffers, so the table keeps its
  // own copy of each distinct word (short words fit inside the string
  // itself), with the word's place in k_filler_words or -1: the filler
  // comparisons are made once per distinct word instead of once per word.
  platform::lower_caser lower;
  std::unordered_map<std::string, int, word_hash, std::equal_to<>> distinct;
  distinct.reserve(entries.size() * 4);
  std::array<std::uint32_t, k_filler_words.size()> filler_word_counts{};
  std::array<std::uint32_t, k_phrases.size()> phrase_counts{};

  for (const auto& e : entries) {
    const std::string_view low = lower.lower(e.text);
    // One walk serves both the word list and the filler words: each token
    // is trimmed once.
    for_each_token(low, [&](std::string_view token) {
      const auto w = trim_word_punctuation(token);
      if (w.empty()) return;
      ++words;
      syllables += count_syllables(w);
      // Looks the word up without building a string unless it is new.
      auto known = distinct.find(w);
      if (known == distinct.end()) known = distinct.emplace(w, filler_word_index(w)).first;
      if (known->second >= 0) ++filler_word_counts[static_cast<std::size_t>(known->second)];
    });
    for (char ch : low) {
      if (ch == '.' || ch == '!' || ch == '?') ++marks;
    }
    k_phrase_counter.count(low, phrase_counts);
    if (e.style && *e.style != "spoken") ++processed;
  }

  const std::uint64_t n = entries.size();
  // The tables as objects of the texts found at least once; json objects
  // keep their keys in byte order.
  std::uint32_t filler_total = 0, hedge_total = 0;
  json fillers = json::object(), hedges = json::object();
  for (std::size_t k = 0; k < k_filler_words.size(); ++k) {
    if (filler_word_counts[k] > 0) fillers[std::string(k_filler_words[k])] = filler_word_counts[k];
    filler_total += filler_word_counts[k];
  }
  for (std::size_t k = 0; k < k_phrases.size(); ++k) {
    const bool filler = k < k_filler_phrase_count;
    json& table = filler ? fillers : hedges;
    std::uint32_t& total = filler ? filler_total : hedge_total;
    if (phrase_counts[k] > 0) table[std::string(k_phrases[k])] = phrase_counts[k];
    total += phrase_counts[k];
  }

  json out;
  if (n == 0) {
    out["clarity"] = {{"flesch_kincaid_grade", 0.0}, {"flesch_reading_ease", 0.0}, {"total_sentences", 0},
                      {"total_syllables", 0}};
    out["confidence"] = {{"hedging_count", 0}, {"hedging_rate_per_100", 0.0}, {"top_hedges", json::object()}};
    out["filler_words"] = {{"breakdown", json::object()}, {"rate_per_100", 0.0}, {"total", 0}};
    out["post_processing"] = {
        {"processed_entries", 0}, {"processing_rate", 0.0}, {"raw_entries", 0}, {"total_entries", 0}};
    out["vocabulary"] = {{"richness", 0.0}, {"total_words", 0}, {"unique_words", 0}};
    return out;
  }

  const std::uint64_t sentences = marks == 0 ? 1 : marks;
  const double W = static_cast<double>(words);
  const double U = static_cast<double>(distinct.size());
  const double F = static_cast<double>(filler_total);
  const double Hc = static_cast<double>(hedge_total);
  const double syl = static_cast<double>(syllables);
  const double sent = static_cast<double>(sentences);

  // The orders of operations below are the reference ones: the two-decimal
  // results must agree to the last digit with figures computed elsewhere.
  const double rate_per_100 = W > 0 ? std::round(F / W * 100 * 100) / 100 : 0.0;
  const double richness = W > 0 ? std::round(U / W * 100) / 100 : 0.0;
  const double spw = W > 0 ? syl / W : 0.0;
  const double hedging_rate = W > 0 ? std::round(Hc / W * 100 * 100) / 100 : 0.0;
  const double wps = W / sent;
  const double grade = round2((11.8 * spw + wps * 0.39) + (-15.59));
  const double ease = round2((spw * (-84.6)) + ((wps * (-1.015)) + 206.835));
  const double processing_rate = std::round(static_cast<double>(processed) / static_cast<double>(n) * 100) / 100;

  out["clarity"] = {{"flesch_kincaid_grade", grade},
                    {"flesch_reading_ease", ease},
                    {"total_sentences", sentences},
                    {"total_syllables", syllables}};
  out["confidence"] = {{"hedging_count", hedge_total},
                       {"hedging_rate_per_100", hedging_rate},
                       {"top_hedges", hedges}};
  out["filler_words"] = {{"breakdown", fillers},
                         {"rate_per_100", rate_per_100},
                         {"total", filler_total}};
  out["post_processing"] = {{"processed_entries", processed},
                            {"processing_rate", processing_rate},
                            {"raw_entries", n - processed},
                            {"total_entries", n}};
  out["vocabulary"] = {{"richness", richness}, {"total_words", words}, {"unique_words", distinct.size()}};
  return out;
}

}  // namespace qbk::speech_metrics
