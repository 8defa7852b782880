// Speaking metrics: the reference two-dictation example, word and phrase
// matching rules, and the rounding of the two-decimal figures.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech_metrics/speech_metrics.hpp"

using namespace qbk::speech_metrics;
using nlohmann::json;

namespace {

json metrics(const std::vector<speech_entry>& entries) { return compute_speech_metrics(entries); }

speech_entry plain(std::string_view text) { return {text, std::nullopt}; }

}  // namespace

TEST(SpeechMetrics, TwoDictationGolden) {
  const json m = metrics({plain("Um, I think we should, like, maybe ship it."),
                          {"You know, it's basically done!", "professional"}});
  const json expected = json::parse(R"({
    "clarity": {"flesch_kincaid_grade": 3.15, "flesch_reading_ease": 84.92, "total_sentences": 2, "total_syllables": 19},
    "confidence": {"hedging_count": 2, "hedging_rate_per_100": 14.29, "top_hedges": {"i think": 1, "maybe": 1}},
    "filler_words": {"breakdown": {"basically": 1, "like": 1, "um": 1, "you know": 1}, "rate_per_100": 28.57, "total": 4},
    "post_processing": {"processed_entries": 1, "processing_rate": 0.5, "raw_entries": 1, "total_entries": 2},
    "vocabulary": {"richness": 1.0, "total_words": 14, "unique_words": 14}
  })");
  EXPECT_EQ(m, expected) << m.dump(2);
  // Floats keep their fraction on the wire even when whole; keys in byte order.
  EXPECT_NE(m.dump().find(R"("richness":1.0,)"), std::string::npos) << m.dump();
}

TEST(SpeechMetrics, EmptyInputsAndDegenerateTexts) {
  EXPECT_EQ(metrics({}).dump(),
            R"({"clarity":{"flesch_kincaid_grade":0.0,"flesch_reading_ease":0.0,"total_sentences":0,"total_syllables":0},)"
            R"("confidence":{"hedging_count":0,"hedging_rate_per_100":0.0,"top_hedges":{}},)"
            R"("filler_words":{"breakdown":{},"rate_per_100":0.0,"total":0},)"
            R"("post_processing":{"processed_entries":0,"processing_rate":0.0,"raw_entries":0,"total_entries":0},)"
            R"("vocabulary":{"richness":0.0,"total_words":0,"unique_words":0}})");

  struct row {
    const char* text;
    std::uint64_t sentences;
  };
  for (const auto& r : std::vector<row>{{"", 1}, {"...", 3}, {" - ", 1}}) {
    const json m = metrics({plain(r.text)});
    SCOPED_TRACE(r.text);
    EXPECT_EQ(m["post_processing"]["total_entries"], 1);
    EXPECT_EQ(m["post_processing"]["raw_entries"], 1);
    EXPECT_EQ(m["vocabulary"]["total_words"], 0);
    EXPECT_EQ(m["clarity"]["total_sentences"], r.sentences);
    EXPECT_EQ(m["clarity"]["total_syllables"], 0);
    EXPECT_EQ(m["clarity"]["flesch_kincaid_grade"].get<double>(), -15.59);
    EXPECT_EQ(m["clarity"]["flesch_reading_ease"].get<double>(), 206.84);
    EXPECT_EQ(m["vocabulary"]["richness"].get<double>(), 0.0);
  }
}

TEST(SpeechMetrics, MatchingRules) {
  struct row {
    const char* text;
    json fillers;  // the breakdown
    json hedges;   // top_hedges
  };
  const std::vector<row> rows = {
      {"it was sort of fine", {{"sort of", 1}}, {{"sort of", 1}}},  // in both lists
      {"likely an umbrella", json::object(), json::object()},        // whole words only
      {"maybelline", json::object(), {{"maybe", 1}}},                // phrases inside words
      {"hi meant it", {{"i mean", 1}}, json::object()},
      {"you  know", json::object(), json::object()},                 // one blank only
      {"you\u00a0know", json::object(), json::object()},
      {"Right. LIKE (um), uh!", {{"like", 1}, {"right", 1}, {"uh", 1}, {"um", 1}}, json::object()},
      {"kind of kind of", {{"kind of", 2}}, {{"kind of", 2}}},
      {"I THINK, I think", json::object(), {{"i think", 2}}},
      {"maybemaybe", json::object(), {{"maybe", 2}}},                // scans on after a match
  };
  for (const auto& r : rows) {
    const json m = metrics({plain(r.text)});
    EXPECT_EQ(m["filler_words"]["breakdown"], r.fillers) << r.text;
    EXPECT_EQ(m["confidence"]["top_hedges"], r.hedges) << r.text;
    std::uint32_t f = 0, h = 0;
    for (const auto& [_, v] : r.fillers.items()) f += v.get<std::uint32_t>();
    for (const auto& [_, v] : r.hedges.items()) h += v.get<std::uint32_t>();
    EXPECT_EQ(m["filler_words"]["total"], f) << r.text;
    EXPECT_EQ(m["confidence"]["hedging_count"], h) << r.text;
  }
}

TEST(SpeechMetrics, WordsAndSyllables) {
  struct row {
    const char* token;
    const char* trimmed;
    std::uint64_t syllables;
  };
  for (const auto& r : std::vector<row>{{"(um),", "um", 1},
                                        {"it's", "it's", 1},
                                        {"e-mail", "e-mail", 2},
                                        {"2024", "2024", 1},
                                        {"like", "like", 2},
                                        {"rhythm", "rhythm", 1},
                                        {"beautiful", "beautiful", 3},
                                        {"café", "café", 1},      // accented letters are no vowels
                                        {"«naïve»", "naïve", 2},
                                        {"½!", "½", 1},           // No is numeric
                                        {"Ⅻ.", "Ⅻ", 1},            // Nl is numeric
                                        {"\xff" "ab" "\xc3", "ab", 1},  // ill-formed bytes are passed over
                                        {"\xe2\x80\x9cok\xe2\x80\x9d", "ok", 1},  // curly quotes
                                        {"--", "", 1},
                                        {"...", "", 1}}) {
    EXPECT_EQ(trim_word_punctuation(r.token), r.trimmed) << r.token;
    if (*r.trimmed) {
      EXPECT_EQ(count_syllables(r.trimmed), r.syllables) << r.token;
    }
  }
  // Full lower-casing: one character may become several; final sigma.
  EXPECT_EQ(lower_case("İSTANBUL"), "i\u0307stanbul");
  EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(lower_case("ÀB"), "àb");
  // Tokens split at every White_Space character, not at other separators.
  EXPECT_EQ(count_words("a\u2003b\u3000c\u0085d\u200be"), 4u);  // U+200B is no White_Space
  EXPECT_EQ(count_words(" \t\n "), 0u);
  EXPECT_EQ(count_words("one - two"), 3u);
  // Distinct words compare after lower-casing and trimming.
  const json m = metrics({plain("Ship ship, SHIP! ship.")});
  EXPECT_EQ(m["vocabulary"]["unique_words"], 1);
  EXPECT_EQ(m["vocabulary"]["total_words"], 4);
  EXPECT_EQ(m["clarity"]["total_sentences"], 2);
}

// The texts of a batch are lower-cased one after another into shared
// buffers: a short text after a long one, and a text whose lower-casing
// grows past its own length (each İ becomes i + U+0307), must each be read
// on their own.
TEST(SpeechMetrics, TextsOfABatchAreReadApart) {
  std::string grows;
  for (int k = 0; k < 20; ++k) grows += "İ";
  grows += " İSTANBUL, I think";
  const json m = metrics({plain(grows), plain("ok"), plain("ΟΔΟΣ"), plain("i")});
  EXPECT_EQ(m["vocabulary"]["total_words"], 7) << m.dump();  // 4 + 1 + 1 + 1
  EXPECT_EQ(m["vocabulary"]["unique_words"], 6) << m.dump();  // "i" twice
  EXPECT_EQ(m["confidence"]["top_hedges"], json({{"i think", 1}})) << m.dump();
  EXPECT_EQ(lower_case(grows), [] {
    std::string s;
    for (int k = 0; k < 20; ++k) s += "i\u0307";
    return s + " i\u0307stanbul, i think";
  }());
}

TEST(SpeechMetrics, RoundingAndProcessing) {
  // 1/8 = 12.5 %: halves round away from zero.
  EXPECT_EQ(metrics({plain("go go go go go go go go")})["vocabulary"]["richness"].get<double>(), 0.13);
  struct row {
    std::vector<speech_entry> entries;
    std::uint64_t processed;
    double rate;
  };
  const std::vector<row> rows = {
      {{{"a", "spoken"}, plain("b")}, 0, 0.0},
      {{{"a", ""}, plain("b")}, 1, 0.5},
      {{{"a", "formal"}, plain("b"), {"c", "spoken"}}, 1, 0.33},
      {{{"a", "casual"}, {"b", "technical"}, plain("c")}, 2, 0.67},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json p = metrics(rows[i].entries)["post_processing"];
    EXPECT_EQ(p["processed_entries"], rows[i].processed) << "row " << i;
    EXPECT_EQ(p["raw_entries"], rows[i].entries.size() - rows[i].processed) << "row " << i;
    EXPECT_EQ(p["processing_rate"].get<double>(), rows[i].rate) << "row " << i;
  }
}
