/*
 * Classifies transcript text by fixed phrase lists and small scanners, and formats text for
 * prompts and logs. Most of the matching first trims and lower-cases the text through
 * normalize_text, so those lists have to be written in lower case. How a phrase is matched differs
 * by list: at the start, between blanks, anywhere, or as the whole text. The functions keep no
 * state, so they can be called in any order; classify_clarification_reply builds on
 * detect_question and count_words. The byte scanners step through UTF-8 themselves and accept
 * malformed input.
 */
#include "interview/text_rules.hpp"

#include <array>
#include <cstdio>

#include "common/text.hpp"
#include "platform/unicode.hpp"

namespace qbk::interview {
namespace {

// Matched with starts_with on normalised text. Entries ending in a blank need the whole word, so
// "how " does not match "however". The array size must equal the number of entries: a spare slot
// would be an empty view, and every text starts with that.
constexpr std::array<std::string_view, 51> question_prefixes = {
    "tell me",          "tell us",          "describe",         "explain",           "walk me through",
    "walk us through",  "how would you",    "how do you",       "what's your",       "what is your",
    "what are your",    "can you",          "could you",        "have you ever",     "give me an example",
    "give us an example", "why did you",    "why do you",       "what would you",    "where do you see",
    "so tell",          "so describe",      "so walk",          "so how",            "so what",
    "so why",           "let's talk",       "let me ask",       "i'd like to know",  "i want to know",
    "take me through",  "take us through",  "i'm curious",      "we're curious",     "share with",
    "share a",          "share an",         "how ",             "what ",             "why ",
    "when ",            "where ",           "which ",           "who ",              "do you ",
    "did you ",         "are you ",         "were you ",        "have you ",         "is there",
    "was there"};

// The blanks at both ends make these match whole words only; detect_question pads the text so that
// a phrase at its very start or end can match too. A spare array slot would match every text here
// as well.
constexpr std::array<std::string_view, 34> embedded_phrases = {
    " can you ",           " could you ",         " would you ",          " how would you ",
    " how do you ",        " what would you ",    " what do you ",        " why did you ",
    " why do you ",        " tell me ",           " tell us ",            " describe ",
    " explain ",           " walk me through ",   " walk us through ",    " give me an example ",
    " give us an example ", " share an example ", " share with ",         " talk to me about ",
    " talk about ",        " help me understand ", " i'd like you to ",   " i would like you to ",
    " i want you to ",     " question is ",       " my question is ",     " what i'm asking ",
    " what i am asking ",  " i'm asking ",        " i am asking ",        " take me through ",
    " take us through ",   " if you could "};

// Searched for anywhere in the text, so a short entry also matches in the middle of a longer
// sentence.
constexpr std::array<std::string_view, 24> clarification_phrases = {
    "let me see if i understand", "let me make sure i understand", "just to make sure i understand",
    "if i understood correctly",  "if i understand correctly",     "so you mean",
    "so what you're saying",      "so what you are saying",        "are you saying",
    "you're saying that",         "you are saying that",           "just to clarify",
    "to make sure i follow",      "to make sure i'm following",    "to make sure i am following",
    "let me repeat that back",    "so you're asking",              "so you are asking",
    "is that right",              "did i get that right",          "did i understand that right",
    "is that what you're asking", "is that what you are asking",   "you mean like"};

// Has to lead the reply as whole words. This list is tried before the corrections, so a phrase
// placed in both would count as a confirmation.
constexpr std::array<std::string_view, 15> confirmation_phrases = {
    "yes", "yeah", "yep", "exactly", "correct", "right", "that's right", "that is right", "that's correct",
    "that is correct", "you got it", "that's what i mean", "that is what i mean", "that's what i'm asking",
    "that is what i am asking"};

constexpr std::array<std::string_view, 15> correction_phrases = {
    "no", "nope", "not exactly", "not quite", "i mean", "what i mean", "more like", "rather", "instead",
    "i'm asking", "i am asking", "the question is", "my question is", "what i'm asking", "what i am asking"};

// Compared with the trimmed text before lower-casing, so letter case counts here.
constexpr std::array<std::string_view, 6> hallucination_marks = {"", "\u266a", "\u266b", "\u266a\u266a", "[Music]",
                                                                 "[\u97f3\u697d]"};

// Compared with the whole lower-cased text, so "Thank you." is dropped but "thank you for coming
// in" is kept. Punctuation is not stripped, which is why some phrases are listed with and without
// a full stop.
constexpr std::array<std::string_view, 19> hallucination_phrases = {
    "you",
    "bye",
    "bye.",
    "okay",
    "okay.",
    "\u5b57\u5e55by",
    "thank you",
    "thank you.",
    "subtitles by",
    "transcribed by",
    "gracias por ver",
    "thanks for watching",
    "thank you for watching",
    "captioning sponsored by",
    "\uc2dc\uccad\ud574\uc8fc\uc154\uc11c \uac10\uc0ac\ud569\ub2c8\ub2e4",
    // The caption credit of a volunteer subtitling community.
    "subtitles by the amara.org community",
    "\uad6c\ub3c5\uacfc \uc88b\uc544\uc694 \ubd80\ud0c1\ub4dc\ub9bd\ub2c8\ub2e4",
    "\u3054\u8996\u8074\u3042\u308a\u304c\u3068\u3046\u3054\u3056\u3044\u307e\u3059",
    "\u3054\u8996\u8074\u3042\u308a\u304c\u3068\u3046\u3054\u3056\u3044\u307e\u3057\u305f"};

// Equal to the phrase, or begins with it followed by one blank.
bool phrase_leads(std::string_view t, std::string_view phrase) {
  if (t == phrase) return true;
  // The size test comes first so that the index after the phrase is in range. Asking for a blank
  // there keeps "now" from counting as "no".
  return t.size() > phrase.size() && t.starts_with(phrase) && t[phrase.size()] == ' ';
}

template <std::size_t N>
bool any_leads(std::string_view t, const std::array<std::string_view, N>& phrases) {
  for (auto p : phrases) {
    if (phrase_leads(t, p)) return true;
  }
  return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12 hex digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

}  // namespace

std::string trim_text(std::string_view text) { return std::string(common::trim_unicode_space(text)); }

std::string normalize_text(std::string_view text) { return platform::utf8_lower(common::trim_unicode_space(text)); }

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = common::utf8_sequence_length(text, i);
    // A byte that starts no valid sequence stays U+FFFD, which is not white space, so it counts as
    // part of a word.
    char32_t c = 0xFFFD;
    if (len == 0) {
      len = 1;
    } else {
      const auto b0 = static_cast<unsigned char>(text[i]);
      // The mask strips the length bits from the lead byte, and each following byte adds six bits.
      // For E3 80 80, len is 3 and the mask is 0x0F, giving 3, then 0xC0, then 0x3000, the
      // ideographic space.
      c = len == 1 ? b0 : static_cast<char32_t>(b0 & (0x7F >> len));
      for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    const bool space = common::unicode_space(c);
    // A word is counted on entering it, so runs of blanks and blanks at either end add nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += len;
  }
  return words;
}

bool detect_question(std::string_view text) {
  const std::string t = normalize_text(text);
  if (!t.empty() && t.back() == '?') return true;
  for (auto p : question_prefixes) {
    if (t.starts_with(p)) return true;
  }
  // With the padding, "and then can you" becomes " and then can you " and matches " can you ",
  // which it could not do without the final blank.
  const std::string padded = " " + t + " ";
  for (auto p : embedded_phrases) {
    if (padded.find(p) != std::string::npos) return true;
  }
  return false;
}

bool is_clarification_request(std::string_view text) {
  const std::string t = normalize_text(text);
  for (auto p : clarification_phrases) {
    if (t.find(p) != std::string::npos) return true;
  }
  return false;
}

// The order of the tests decides. A reply of up to 20 words led by a confirmation confirms, even
// if a question follows: "yes tell me about that" confirms. Otherwise a leading correction, a
// question or more than five words corrects, so a longer reply led by "yes" corrects too. Short
// remarks such as "well maybe" leave the clarification pending.
reply_kind classify_clarification_reply(std::string_view reply) {
  const std::string t = normalize_text(reply);
  const std::size_t words = count_words(t);
  if (!t.empty() && words <= 20 && any_leads(t, confirmation_phrases)) return reply_kind::confirms;
  if (t.empty()) return reply_kind::still_pending;
  if (any_leads(t, correction_phrases) || detect_question(reply) || words > 5) return reply_kind::corrects;
  return reply_kind::still_pending;
}

std::string clarification_prompt(reply_kind kind, std::string_view pending, std::string_view reply) {
  const std::string p = trim_text(pending);
  const std::string r = trim_text(reply);
  std::string out = "The candidate clarified the interviewer's question as: \"" + p + "\".";
  // Any kind other than confirms gets the correction wording, so a still_pending reply should not
  // be passed in.
  if (kind == reply_kind::confirms) {
    out += " The interviewer confirmed: \"" + r + "\". Answer the clarified interviewer question directly.";
  } else {
    out += " The interviewer corrected or refined it as: \"" + r + "\". Answer using the corrected interviewer intent.";
  }
  return out;
}

bool is_whisper_hallucination(std::string_view text) {
  const std::string_view trimmed = common::trim_unicode_space(text);
  for (auto m : hallucination_marks) {
    if (trimmed == m) return true;
  }
  const std::string lower = platform::utf8_lower(trimmed);
  for (auto p : hallucination_phrases) {
    if (lower == p) return true;
  }
  return false;
}

// The length picks the form, which keeps the fixed offsets in range: 38 is 36 plus two braces, and
// 45 is 36 after the nine characters of "urn:uuid:".
bool is_session_uuid(std::string_view s) {
  if (s.size() == 32) {
    for (char c : s) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  if (s.size() == 36) return hyphenated_uuid(s);
  if (s.size() == 38) return s.front() == '{' && s.back() == '}' && hyphenated_uuid(s.substr(1, 36));
  if (s.size() == 45) return s.starts_with("urn:uuid:") && hyphenated_uuid(s.substr(9));
  return false;
}

bool is_current_engine(std::string_view trimmed) {
  if (trimmed.size() != 7) return false;
  constexpr std::string_view word = "current";
  for (std::size_t i = 0; i < 7; ++i) {
    char c = trimmed[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Works byte by byte. Bytes of multi-byte characters are copied unchanged, apart from the C1
// controls, and escaping CR and LF keeps the quoted text on one log line.
std::string log_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 control characters are control characters too.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      i += 2;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t chars = 0;
  // The loop header counts characters while the body advances by bytes, so a multi-byte character
  // is never split.
  for (std::size_t i = 0; i < text.size() && chars < n; ++chars) {
    const std::size_t len = common::utf8_sequence_length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace qbk::interview
