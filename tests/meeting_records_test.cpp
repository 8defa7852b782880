// The meeting records on the strict record reader: what reads, what fails
// and with which message, and the exact file and result forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting/records.hpp"

using namespace qbk::meeting;

namespace {

// Holds the ten keys a summary can't be read without, with no braces around them, so that a test
// can add keys at the end or cut some out before closing the object. duration_secs is an integer
// here on purpose: it must read as a floating-point number and be written back as 12.0.
const std::string k_required =
    R"("meeting_id":"6f1c3a52-8d0e-4c55-9a51-2b7f7c1d0e11","title":"T","summary":"S","key_decisions":[],)"
    R"("action_items":[],"transcript":"x","duration_secs":12,"timestamp":"2026-03-04T15:07:09+00:00",)"
    R"("display_time":"Mar 4, 2026 · 3:07 PM","markdown_path":"/m/a.md")";

// Puts extra straight after the last required key, so it must be empty or begin with its own
// comma. Naming a required key in it makes a duplicate, which the reader refuses.
std::string summary_with(const std::string& extra) { return "{" + k_required + extra + "}"; }

TEST(MeetingRecords, SummaryWithOnlyRequiredKeysWritesAllSixteen) {
  auto m = read_meeting_summary(summary_with(""));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_FALSE(m->summary_error);
  EXPECT_FALSE(m->capture_audio_path);
  EXPECT_FALSE(m->language.value);
  EXPECT_TRUE(m->utterances.empty());
  EXPECT_TRUE(m->speaker_names.empty());
  // The whole text is compared, so key order counts as well as content. Optional values that were
  // absent are written as null, absent lists as [] and absent maps as {}; no key is left out.
  EXPECT_EQ(write_meeting_summary_ipc(*m),
            R"({"meeting_id":"6f1c3a52-8d0e-4c55-9a51-2b7f7c1d0e11","title":"T","summary":"S","summary_error":null,)"
            R"("key_decisions":[],"action_items":[],"transcript":"x","capture_audio_path":null,"utterances":[],)"
            R"("speaker_names":{},"duration_secs":12.0,"timestamp":"2026-03-04T15:07:09+00:00",)"
            R"("display_time":"Mar 4, 2026 · 3:07 PM","markdown_path":"/m/a.md","language":null,)"
            R"("suggested_speaker_names":{}})");
}

TEST(MeetingRecords, FileFormIsTwoSpacePrettyWithoutFinalLineFeed) {
  meeting_summary m;
  m.meeting_id = "id";
  m.title = "Ti\"tle";
  m.key_decisions = {"a"};
  m.utterances = {{1, "Hi", 3, 4.5}};
  m.speaker_names = {{"1", "Ana"}};
  // JSON has no way to write infinity, so the expected text below has null for this number.
  m.duration_secs = std::numeric_limits<double>::infinity();
  m.language.value = std::vector<std::string>{"en"};
  // Compared byte for byte: empty lists and maps stay on one line, filled ones open over several,
  // whole seconds keep a decimal (3 becomes 3.0), and nothing follows the closing brace.
  EXPECT_EQ(write_meeting_summary_file(m),
            "{\n"
            "  \"meeting_id\": \"id\",\n"
            "  \"title\": \"Ti\\\"tle\",\n"
            "  \"summary\": \"\",\n"
            "  \"summary_error\": null,\n"
            "  \"key_decisions\": [\n    \"a\"\n  ],\n"
            "  \"action_items\": [],\n"
            "  \"transcript\": \"\",\n"
            "  \"capture_audio_path\": null,\n"
            "  \"utterances\": [\n"
            "    {\n      \"speaker\": 1,\n      \"text\": \"Hi\",\n      \"start\": 3.0,\n      \"end\": 4.5\n    }\n"
            "  ],\n"
            "  \"speaker_names\": {\n    \"1\": \"Ana\"\n  },\n"
            "  \"duration_secs\": null,\n"
            "  \"timestamp\": \"\",\n"
            "  \"display_time\": \"\",\n"
            "  \"markdown_path\": \"\",\n"
            "  \"language\": [\n    \"en\"\n  ],\n"
            "  \"suggested_speaker_names\": {}\n"
            "}");
}

// The language never makes a read fail. A string becomes a list of one, and an empty string counts
// as no language. From an array only the strings are kept, so ["en",7,"fr"] gives en and fr, while
// ["",null] keeps its empty string. An array with no strings, or a value of another type, gives no
// language.
TEST(MeetingRecords, LanguageRule) {
  struct row {
    // Raw JSON, pasted as it stands after the key in both the summary and the transcribe response.
    std::string value;
    std::optional<std::vector<std::string>> want;
    std::string written;
  };
  const std::vector<row> rows{
      {R"("en")", std::vector<std::string>{"en"}, R"(["en"])"},
      {R"("")", std::nullopt, "null"},
      {R"(["en",7,"fr"])", std::vector<std::string>{"en", "fr"}, R"(["en","fr"])"},
      {R"(["",null])", std::vector<std::string>{""}, R"([""])"},
      {"[]", std::nullopt, "null"},
      {"[1,[2],{}]", std::nullopt, "null"},
      {R"({"a":"en"})", std::nullopt, "null"},
      {"3", std::nullopt, "null"},
      {"true", std::nullopt, "null"},
      {"null", std::nullopt, "null"},
  };
  for (const auto& r : rows) {
    auto m = read_meeting_summary(summary_with(R"(,"language":)" + r.value));
    ASSERT_TRUE(m) << r.value << ": " << m.error().message;
    EXPECT_EQ(m->language.value, r.want) << r.value;
    auto ipc = write_meeting_summary_ipc(*m);
    // The comma closes the match, so a longer value can't pass for the wanted one. It can be
    // relied on because suggested_speaker_names is written after language.
    EXPECT_NE(ipc.find(R"("language":)" + r.written + ","), std::string::npos) << r.value << " -> " << ipc;
    // The transcribe response must follow the same rule, so each row is run through both readers.
    auto t = read_transcribe_response(R"({"success":true,"language":)" + r.value + "}");
    ASSERT_TRUE(t) << r.value;
    EXPECT_EQ(t->language.value, r.want) << r.value;
  }
}

TEST(MeetingRecords, StrictReadingTable) {
  struct row {
    std::string text;
    std::string error;  // empty: reads
  };
  // Opens an utterance up to its speaker number; each row that uses it supplies the number, the
  // other fields and the closing brackets.
  const std::string u = R"("utterances":[{"speaker":)";
  // 4294967295 is the largest 32-bit unsigned value and reads; one more fails, and so does 2.0,
  // though it is whole. Unknown keys are skipped and names are case-sensitive, so "Title" neither
  // duplicates nor replaces "title". The key_decisions row first cuts out the 19 characters of the
  // valid entry, as otherwise the duplicate would be reported instead of the wrong type. The last
  // row cuts the text before timestamp and adds the two later keys again, so that only timestamp
  // is missing.
  const std::vector<row> rows{
      {summary_with("," + u + R"(4294967295,"text":"a","start":0,"end":1}])"), ""},
      {summary_with("," + u + R"(4294967296,"text":"a","start":0,"end":1}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {summary_with("," + u + R"(-1,"text":"a","start":0,"end":1}])"), "invalid value: integer `-1`, expected u32"},
      {summary_with("," + u + R"(1.5,"text":"a","start":0,"end":1}])"),
       "invalid type: floating point `1.5`, expected u32"},
      {summary_with("," + u + R"(2.0,"text":"a","start":0,"end":1}])"),
       "invalid type: floating point `2.0`, expected u32"},
      {summary_with("," + u + R"(1e3,"text":"a","start":0,"end":1}])"), "expected u32"},
      {summary_with("," + u + R"(1,"text":"a","start":0}])"), "missing field `end`"},
      {summary_with(R"(,"utterances":null)"), "invalid type: null, expected a sequence"},
      {summary_with(R"(,"title":"again")"), "duplicate field `title`"},
      {summary_with(R"(,"language":"en","language":null)"), "duplicate field `language`"},
      {summary_with(R"(,"speaker_names":null)"), "invalid type: null, expected a map"},
      {summary_with(R"(,"speaker_names":{"0":null})"), "invalid type: null, expected a string"},
      {summary_with(R"(,"Title":"x","extra":[1,{"a":2}])"), ""},
      {summary_with(R"(,"summary_error":null,"capture_audio_path":null)"), ""},
      {summary_with(R"(,"key_decisions":"a")").replace(summary_with("").find(R"("key_decisions":[],)"), 19, ""),
       "invalid type: string \"a\", expected a sequence"},
      {R"({"meeting_id":"x","Title":"T"})", "missing field `title`"},
      {R"("just a string")", "invalid type: string \"just a string\", expected struct MeetingSummary"},
      {summary_with("") + "\n\r\n  ", ""},
      {summary_with("") + " x", "trailing characters"},
      {"{" + k_required.substr(0, k_required.find(R"(,"timestamp")")) + R"(,"display_time":"d","markdown_path":"m"})",
       "missing field `timestamp`"},
  };
  for (const auto& r : rows) {
    auto m = read_meeting_summary(r.text);
    if (r.error.empty()) {
      EXPECT_TRUE(m) << r.text << ": " << (m ? "" : m.error().message);
    } else {
      ASSERT_FALSE(m) << r.text;
      EXPECT_NE(m.error().message.find(r.error), std::string::npos) << r.text << " gave " << m.error().message;
      // Errors from reading text must also say where they arose, whatever their kind.
      EXPECT_NE(m.error().message.find(" at line "), std::string::npos) << m.error().message;
    }
  }
}

// Map keys are data, so a repeated one is no error and the later value wins: "0" ends as B. A
// repeated field of the record itself is refused, as the strict table shows for title.
TEST(MeetingRecords, NameMapKeepsTheLaterOfARepeatedKeyAndIntegerSecondsReadAsFloat) {
  auto m = read_meeting_summary(summary_with(R"(,"speaker_names":{"0":"A","0":"B"},"utterances":[{"speaker":0,"text":"","start":3,"end":4}])"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->speaker_names, (name_map{{"0", "B"}}));
  EXPECT_EQ(m->utterances.at(0).start, 3.0);
  EXPECT_NE(write_meeting_summary_ipc(*m).find(R"("start":3.0,"end":4.0)"), std::string::npos);
}

TEST(MeetingRecords, TranscribeResponseTable) {
  struct row {
    std::string body;
    std::string error;
  };
  // "[true]" reads because a record may also come as an array of its fields in order; the one
  // element is success, and the rest take their defaults. The HTML row stands for a reply that
  // isn't JSON at all.
  const std::vector<row> rows{
      {R"({"success":true})", ""},
      {R"({"success":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"text":"x"})", "missing field `success`"},
      {R"({"success":true,"utterances":null})", "invalid type: null, expected a sequence"},
      {R"({"success":true,"utterances":[{"speaker":0,"text":"a","start":0}]})", "missing field `end`"},
      {R"({"success":true,"text":null,"error":null})", ""},
      {"[true]", ""},
      {"<html>", "expected value"},
  };
  for (const auto& r : rows) {
    auto t = read_transcribe_response(r.body);
    if (r.error.empty()) {
      ASSERT_TRUE(t) << r.body << ": " << t.error().message;
      // These checks hold for every row that reads, so a row carrying text, an error, a language
      // or utterances doesn't belong in this table.
      EXPECT_FALSE(t->text);
      EXPECT_FALSE(t->error);
      EXPECT_FALSE(t->language.value);
      EXPECT_TRUE(t->utterances.empty());
    } else {
      ASSERT_FALSE(t) << r.body;
      EXPECT_NE(t.error().message.find(r.error), std::string::npos) << r.body << " gave " << t.error().message;
    }
  }
  auto t = read_transcribe_response(
      R"({"success":true,"text":"a b","utterances":[{"speaker":1,"text":"","start":0.5,"end":1},{"speaker":0,"text":"b","start":1,"end":2}]})");
  ASSERT_TRUE(t);
  const auto& us = t->utterances;
  ASSERT_EQ(us.size(), 2u);
  EXPECT_EQ(us[0], (utterance{1, "", 0.5, 1.0}));
  EXPECT_EQ(us[1], (utterance{0, "b", 1.0, 2.0}));
  // Counts speaker numbers, not utterances; here 1 and 0 make two.
  EXPECT_EQ(distinct_speakers(us), 2u);
}

TEST(MeetingRecords, IndexReadsSpeakerCountDefaultAndFailsAsAWhole) {
  const std::string e1 =
      R"({"meeting_id":"a","title":"A","summary":"","key_decisions":[],"action_items":[],"duration_secs":1.5,"timestamp":"t","display_time":"d"})";
  // Differs from e1 in lacking a title, apart from its id.
  const std::string no_title =
      R"({"meeting_id":"b","summary":"","key_decisions":[],"action_items":[],"duration_secs":1.5,"timestamp":"t","display_time":"d"})";
  auto ok = read_meeting_index("[" + e1 + "]");
  ASSERT_TRUE(ok) << ok.error().message;
  // e1 has no speaker_count, which reads as 0 and is then written out.
  EXPECT_EQ(ok->at(0).speaker_count, 0u);
  EXPECT_EQ(write_meeting_index(*ok),
            "[\n  {\n    \"meeting_id\": \"a\",\n    \"title\": \"A\",\n    \"summary\": \"\",\n"
            "    \"summary_error\": null,\n    \"key_decisions\": [],\n    \"action_items\": [],\n"
            "    \"duration_secs\": 1.5,\n    \"timestamp\": \"t\",\n    \"display_time\": \"d\",\n"
            "    \"speaker_count\": 0,\n    \"language\": null\n  }\n]");
  // The first entry is valid, yet the one without a title fails the whole read: no partial index
  // is returned.
  auto bad = read_meeting_index("[" + e1 + "," + no_title + "]");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("missing field `title`"), std::string::npos);
}

// This reader takes JSON that is already parsed, so there is no text to point into. The messages
// are therefore compared whole, where the tests above look for a part and expect a line to be
// named.
TEST(MeetingRecords, UtteranceValueHasNoPosition) {
  using nlohmann::json;
  auto ok = read_utterance_value(json{{"speaker", 2}, {"text", "hi"}, {"start", 1}, {"end", 2.5}, {"x", 1}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (utterance{2, "hi", 1.0, 2.5}));
  auto bad = read_utterance_value(json{{"speaker", 2}, {"text", "hi"}, {"start", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `end`");
  // The array form gives the fields by position: speaker, text, start, end.
  auto arr = read_utterance_value(json::array({1, "a", 0, 1}));
  EXPECT_TRUE(arr);
  auto str = read_utterance_value(json("x"));
  ASSERT_FALSE(str);
  EXPECT_EQ(str.error().message, "invalid type: string \"x\", expected struct Utterance");
}

}  // namespace
