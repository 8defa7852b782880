#include "speech_metrics/speech_metrics.hpp"

#include <array>
#include <cmath>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace qbk::speech_metrics {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> k_filler_words = {"um",    "uh",       "like",     "basically",
                                                            "actually", "right", "literally"};
constexpr std::array<std::string_view, 4> k_filler_phrases = {"you know", "sort of", "kind of", "i mean"};
constexpr std::array<std::string_view, 10> k_hedges = {"i think",  "i guess", "maybe",     "probably", "perhaps",
                                                       "sort of",  "kind of", "i believe", "it seems", "not sure"};

// Halves away from zero.
double round2(double x) { return std::round(x * 100) / 100; }

bool is_word_char(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Non-overlapping occurrences, scanning on right after each match. The
// phrases are ASCII and UTF-8 never puts an ASCII byte inside a multi-byte
// character, so a byte search finds exactly the character matches.
std::uint32_t occurrences(std::string_view text, std::string_view phrase) {
  // Every phrase has at least two characters; checking both before the rest
  // keeps the frequent "i" from costing a full comparison at each match.
  std::uint32_t n = 0;
  const std::size_t last = text.size() >= phrase.size() ? text.size() - phrase.size() : 0;
  for (std::size_t i = 0; text.size() >= phrase.size() && i <= last;) {
    if (text[i] == phrase[0] && text[i + 1] == phrase[1] && text.substr(i + 2, phrase.size() - 2) == phrase.substr(2)) {
      ++n;
      i += phrase.size();
    } else {
      ++i;
    }
  }
  return n;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::size_t detail::non_ascii_white_space_length_at(std::string_view text, std::size_t i) {
  const auto len = static_cast<std::int32_t>(text.size());
  auto j = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(text.data(), j, len, c);
  if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return 0;
  return static_cast<std::size_t>(j) - i;
}

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t units = 0;
  u_strFromUTF8WithSub(nullptr, 0, &units, text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<std::size_t>(units) + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &units, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // The root locale gives the language-neutral mapping (final sigma included);
  // full lower-casing can lengthen the text, so ask for the size first.
  status = U_ZERO_ERROR;
  std::int32_t lower_units = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> lower(static_cast<std::size_t>(lower_units) + 1);
  u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), units, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::int32_t bytes = 0;
  u_strToUTF8(nullptr, 0, &bytes, lower.data(), lower_units, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(bytes) + 1, '\0');
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &bytes, lower.data(), lower_units, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

std::string_view trim_word_punctuation(std::string_view token) {
  const auto len = static_cast<std::int32_t>(token.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(token.data(), next, len, c);
    if (c >= 0 && is_word_char(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(token.data(), 0, prev, c);
    if (c >= 0 && is_word_char(c)) break;
    end = prev;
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
  // The lower-cased texts stay alive for the whole call, so the set of
  // distinct words holds views into them instead of a copy of every word.
  std::vector<std::string> lowered;
  lowered.reserve(entries.size());
  std::unordered_set<std::string_view> distinct;
  distinct.reserve(entries.size() * 4);
  std::array<std::uint32_t, k_filler_words.size()> filler_word_counts{};
  std::array<std::uint32_t, k_filler_phrases.size()> filler_phrase_counts{};
  std::array<std::uint32_t, k_hedges.size()> hedge_counts{};

  for (const auto& e : entries) {
    const std::string& low = lowered.emplace_back(lower_case(e.text));
    // One walk serves both the word list and the filler words: each token
    // is trimmed once.
    for_each_token(low, [&](std::string_view token) {
      const auto w = trim_word_punctuation(token);
      if (w.empty()) return;
      ++words;
      syllables += count_syllables(w);
      // emplace would allocate a node before finding that the word is known.
      if (!distinct.contains(w)) distinct.insert(w);
      for (std::size_t k = 0; k < k_filler_words.size(); ++k) {
        if (w == k_filler_words[k]) ++filler_word_counts[k];
      }
    });
    for (char ch : low) {
      if (ch == '.' || ch == '!' || ch == '?') ++marks;
    }
    for (std::size_t k = 0; k < k_filler_phrases.size(); ++k) filler_phrase_counts[k] += occurrences(low, k_filler_phrases[k]);
    for (std::size_t k = 0; k < k_hedges.size(); ++k) hedge_counts[k] += occurrences(low, k_hedges[k]);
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
  for (std::size_t k = 0; k < k_filler_phrases.size(); ++k) {
    if (filler_phrase_counts[k] > 0) fillers[std::string(k_filler_phrases[k])] = filler_phrase_counts[k];
    filler_total += filler_phrase_counts[k];
  }
  for (std::size_t k = 0; k < k_hedges.size(); ++k) {
    if (hedge_counts[k] > 0) hedges[std::string(k_hedges[k])] = hedge_counts[k];
    hedge_total += hedge_counts[k];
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
