// The interview copilot's pure rules: question detection, clarification
// requests and replies, hallucinated fillers, session ids, the engine
// setting, quoted log text, voice activity, WAV bytes, event lines, request
// bodies, the concepts reply, the card filter and the transcript window.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "interview/answers.hpp"
#include "interview/ask.hpp"
#include "interview/backend_calls.hpp"
#include "interview/concepts.hpp"
#include "interview/text_rules.hpp"
#include "interview/vad.hpp"

using namespace qbk::interview;

namespace {

// Many rows are near misses of each other, so a small change to a phrase or to the trimming shows
// up in its own row. Surrounding blanks do not hide a closing question mark, and empty or
// all-blank text is no question. An embedded phrase counts only with the blanks around it, which
// is why "and then explain." is turned down while "could explain" at the start of a longer clause
// helps to match.
TEST(InterviewRules, DetectQuestion) {
  struct row {
    const char* text;
    bool question;
  };
  const row rows[] = {
      {"Anything at all?", true},
      {"  anything at all?  \n", true},
      {"Tell me about a time you failed.", true},   // prefix "tell me"
      {"I see.", false},
      {"What\u2019s your biggest strength", false},  // typographic apostrophe matches nothing
      {"What's your biggest strength", true},
      {"So, what do you think", true},              // embedded " what do you "
      {"What do you think.", true},                 // prefix "what "
      {"so telling stories matters", true},         // plain byte prefix "so tell"
      {"Therefore we moved on", false},
      {"Is therefore a word", true},                // prefix "is there"
      {"howdy partner", false},                     // "how " needs the blank
      {"we were wondering if you could explain", true},  // " if you could " and " explain "
      {"and then explain.", false},                 // phrase followed by a full stop
      {"Our team, can you see it", true},           // " can you "
      {"", false},
      {"   ", false},
      {"\u00c9XPLAIN your design", false},         // lower-cases to "éxplain"
      {"EXPLAIN your design", true},               // Unicode lower-casing of ASCII
      {"DESCRIBE\u00a0the system", true},          // prefix "describe"
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the printed text
  // tells which row it was.
  for (const auto& r : rows) EXPECT_EQ(detect_question(r.text), r.question) << "text: " << r.text;
}

TEST(InterviewRules, ClarificationRequests) {
  EXPECT_TRUE(is_clarification_request("So you mean the billing service?"));
  EXPECT_TRUE(is_clarification_request("Just to CLARIFY, is that the old API"));
  EXPECT_TRUE(is_clarification_request("okay is that right"));
  EXPECT_FALSE(is_clarification_request("I mean the billing service"));
  EXPECT_FALSE(is_clarification_request(""));
}

// A confirmation needs its word to stand alone or be followed by a blank, so "yes, exactly" and
// "right." leave the clarification pending. Length can decide too: the last row opens with "yes"
// but has 21 words, one more than a confirmation may have, and so becomes a correction.
TEST(InterviewRules, ClarificationReplies) {
  struct row {
    const char* reply;
    reply_kind kind;
  };
  const row rows[] = {
      {"yes", reply_kind::confirms},
      {"Yeah that one", reply_kind::confirms},
      {"yes, exactly", reply_kind::still_pending},  // "yes" followed by a comma
      {"right.", reply_kind::still_pending},
      {"no", reply_kind::corrects},
      {"No the other service", reply_kind::corrects},
      {"no, it was the other one", reply_kind::corrects},  // six words
      {"hmm", reply_kind::still_pending},
      {"", reply_kind::still_pending},
      {"why?", reply_kind::corrects},  // a question, however short
      {"yes and also the way you would handle the failing retries in the queue when it backs up badly very often",
       reply_kind::corrects},  // over 20 words: no confirmation, over 5: correction
  };
  for (const auto& r : rows) EXPECT_EQ(classify_clarification_reply(r.reply), r.kind) << "reply: " << r.reply;
}

// The wording is compared in full because it is sent on as it stands. Both quoted parts are
// trimmed first: " Yes " appears as "Yes" inside the quotation marks.
TEST(InterviewRules, ClarificationPrompts) {
  EXPECT_EQ(clarification_prompt(reply_kind::confirms, " So you mean Kafka? ", " Yes "),
            "The candidate clarified the interviewer's question as: \"So you mean Kafka?\". The interviewer "
            "confirmed: \"Yes\". Answer the clarified interviewer question directly.");
  EXPECT_EQ(clarification_prompt(reply_kind::corrects, "So you mean Kafka?", "No, RabbitMQ"),
            "The candidate clarified the interviewer's question as: \"So you mean Kafka?\". The interviewer "
            "corrected or refined it as: \"No, RabbitMQ\". Answer using the corrected interviewer intent.");
}

// A filler phrase must make up the whole text, apart from blanks and case. "Thank you." alone is
// dropped, but a real sentence that merely begins with "Thank you" has to survive, or the
// transcript would lose speech. Bracketed marks are stricter than phrases, since their case must
// match as well.
TEST(InterviewRules, Hallucinations) {
  struct row {
    const char* text;
    bool dropped;
  };
  const row rows[] = {
      {"", true},
      {"   ", true},
      {"\u266a", true},
      {"\u266a\u266a", true},
      {"[Music]", true},
      {"[MUSIC]", false},  // marks compare before lower-casing
      {"[\u97f3\u697d]", true},
      {"  Thank you.  ", true},
      {"THANKS FOR WATCHING", true},
      {"Thank you for the question, let me think", false},
      {"\u3054\u8996\u8074\u3042\u308a\u304c\u3068\u3046\u3054\u3056\u3044\u307e\u3057\u305f", true},
      {"\u5b57\u5e55BY", true},
      {"Subtitles by the Amara.org community", true},
      {"you know", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_whisper_hallucination(r.text), r.dropped) << "text: " << r.text;
}

// Hex digits may be in either case, but the "urn:uuid:" prefix must be in lower case. Length alone
// proves nothing: the row ending in a hyphen has the usual 36 characters and is refused because
// its hyphens are in the wrong places.
TEST(InterviewRules, SessionIdForms) {
  struct row {
    const char* id;
    bool ok;
  };
  const row rows[] = {
      {"0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"0F8E2C7A-1B3D-4E5F-8A9B-0C1D2E3F4A5B", true},
      {"0f8e2c7a1b3d4e5f8a9b0c1d2e3f4a5b", true},
      {"{0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}", true},
      {"urn:uuid:0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"", false},
      {"0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5", false},
      {"0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5g", false},
      {"0f8e2c7a1b3d-4e5f-8a9b-0c1d2e3f4a5b-", false},
      {"(0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5b)", false},
      {"URN:UUID:0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5b", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_session_uuid(r.id), r.ok) << "id: " << r.id;
}

TEST(InterviewRules, EngineSetting) {
  EXPECT_TRUE(is_current_engine("current"));
  EXPECT_TRUE(is_current_engine("CuRRent"));
  // The engine check ignores case but does not trim, so the caller must pass the setting through
  // trim_text first. The next line shows the same word refused because of one leading blank.
  EXPECT_TRUE(is_current_engine(trim_text("  Current \t")));
  EXPECT_FALSE(is_current_engine(" current"));
  EXPECT_FALSE(is_current_engine("hybrid"));
  EXPECT_FALSE(is_current_engine(""));
}

TEST(InterviewRules, QuotedLogText) {
  EXPECT_EQ(log_quoted("plain"), "\"plain\"");
  EXPECT_EQ(log_quoted("a \"b\" \\ c\td\r\ne"), "\"a \\\"b\\\" \\\\ c\\td\\r\\ne\"");
  EXPECT_EQ(log_quoted(std::string("x\x01y\x7f", 4)), "\"x\\u{1}y\\u{7f}\"");
  EXPECT_EQ(log_quoted("caf\u00e9 \u266a"), "\"caf\u00e9 \u266a\"");
}

TEST(InterviewRules, FirstCharsCountsCharacters) {
  // The limit counts characters, not bytes: two characters are kept here, but they take three
  // bytes because the accented letter needs two in UTF-8.
  EXPECT_EQ(first_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(first_chars(std::string(300, 'x'), 200).size(), 200u);
  // The inner replace turns 100 x's into 100 y's, so the input is 150 x's and then 100 y's. A cut
  // at 200 leaves all the x's and 50 y's, which proves that the start is kept.
  EXPECT_EQ(first_chars(std::string(150, 'x') + std::string(100, 'x').replace(0, 100, 100, 'y'), 200),
            std::string(150, 'x') + std::string(50, 'y'));
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, three bytes long, and
  // counts as one character. The z is therefore still the third and is kept.
  EXPECT_EQ(first_chars("a\xffz", 3), "a\xef\xbf\xbdz");
  std::string many;
  for (int i = 0; i < 250; ++i) many += "\u00e9";
  // 200 characters of two bytes each make 400 bytes; a cut by bytes would give 200.
  EXPECT_EQ(first_chars(many, 200).size(), 400u);
}

TEST(InterviewRules, WordCounts) {
  EXPECT_EQ(count_words(""), 0u);
  // The no-break space and the ideographic space separate words just as a plain blank does, while
  // punctuation does not: "one,two" is a single word.
  EXPECT_EQ(count_words("  one\u00a0two\u3000three  "), 3u);
  EXPECT_EQ(count_words("one,two"), 1u);
}

// ---- voice activity -------------------------------------------------------

std::vector<std::int16_t> tone(std::size_t n, std::int16_t level) {
  std::vector<std::int16_t> v(n);
  // Only the sign alternates, so each sample has the same magnitude and the RMS is simply level /
  // 32768. Level 3000 gives about 0.092 and level 10 about 0.0003, well on either side of the
  // 0.012 threshold.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(i % 2 ? level : -level);
  return v;
}

TEST(InterviewVad, RmsAtTheThresholdIsQuiet) {
  // An empty chunk must give 0; dividing a zero sum by zero samples would give NaN.
  EXPECT_EQ(chunk_rms({}), 0.0f);
  // |s| / 32768 = 0.5 for every sample: RMS 0.5 exactly.
  EXPECT_FLOAT_EQ(chunk_rms(tone(1600, 16384)), 0.5f);
  vad_state st;
  // The level is handed to vad_step beside the samples, so the test can put it right on the limit.
  // The comparison is strict: 0.012 is still quiet and opens no utterance, while 0.0121 is loud
  // and opens one.
  EXPECT_FALSE(vad_step(st, tone(1600, 100), 0.012f).loud);
  EXPECT_FALSE(st.in_utterance);
  EXPECT_TRUE(vad_step(st, tone(1600, 1000), 0.0121f).loud);
  EXPECT_TRUE(st.in_utterance);
}

TEST(InterviewVad, UtteranceEndsAfter64000QuietSamples) {
  vad_state st;
  const auto loud = tone(1600, 3000);
  const auto quiet = tone(1600, 10);
  auto out = vad_step(st, loud, chunk_rms(loud));
  // The start is reported only by the step that opens the utterance. The later loud step, which
  // falls inside the open utterance, must not report it again.
  EXPECT_TRUE(out.speech_started);
  // 39 quiet steps (62400 samples) keep the utterance open...
  for (int i = 0; i < 39; ++i) {
    out = vad_step(st, quiet, chunk_rms(quiet));
    // ASSERT stops at the first wrong end, because the steps after it would run on a state that
    // has already been reset.
    ASSERT_FALSE(out.finished) << "step " << i;
  }
  // ...a loud step restarts the quiet count...
  out = vad_step(st, loud, chunk_rms(loud));
  EXPECT_FALSE(out.speech_started);
  // With the 39 steps before the loud one, this makes 78 quiet steps without an end, possible only
  // if the loud step set the count back to zero.
  for (int i = 0; i < 39; ++i) ASSERT_FALSE(vad_step(st, quiet, chunk_rms(quiet)).finished);
  // ...and the 40th quiet step (64000 samples) ends it with the trailing quiet.
  out = vad_step(st, quiet, chunk_rms(quiet));
  ASSERT_TRUE(out.finished);
  // One loud, 39 quiet, one loud and 40 quiet chunks are 81 chunks of 1600, or 129600 samples.
  // Pauses and trailing quiet stay in the audio, and the state is left empty for the next
  // utterance.
  EXPECT_EQ(out.finished->size(), 1600u * (1 + 39 + 1 + 40));
  EXPECT_FALSE(st.in_utterance);
  EXPECT_TRUE(st.utterance.empty());
  // Quiet while not collecting is dropped.
  out = vad_step(st, quiet, chunk_rms(quiet));
  EXPECT_FALSE(out.finished);
  EXPECT_TRUE(st.utterance.empty());
}

TEST(InterviewVad, OneLargeQuietChunkEndsTheUtterance) {
  vad_state st;
  vad_step(st, tone(1600, 3000), 0.1f);
  // Quiet is measured in samples, not in steps, so a single chunk of 64000 zeros is enough to end
  // the utterance. The result holds that chunk and the 1600 loud samples, 65600 in all.
  auto out = vad_step(st, tone(64000, 0), 0.0f);
  ASSERT_TRUE(out.finished);
  EXPECT_EQ(out.finished->size(), 65600u);
}

TEST(InterviewVad, EncodeWavBytes) {
  auto empty = encode_wav({});
  // No samples still give a valid result, a bare 44-byte header. The ASSERT must come before the
  // result is dereferenced.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 44u);
  auto wav = encode_wav(std::vector<std::int16_t>(16000, -2));
  ASSERT_TRUE(wav);
  const auto& b = *wav;
  ASSERT_EQ(b.size(), 32044u);
  // Both helpers read little-endian fields, lowest byte first, at a byte offset into the file.
  auto u32 = [&](std::size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24); };
  auto u16 = [&](std::size_t at) { return b[at] | (b[at + 1] << 8); };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 + 32000 - 8 = 32036. The data size at
  // offset 40 counts the samples alone, 16000 of two bytes each.
  EXPECT_EQ(u32(4), 32036);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 16000);
  // Bytes per second: 16000 samples of one channel at two bytes each. This field, the frame size
  // at 32 and the bit depth at 34 must agree with one another, or players misread the sound.
  EXPECT_EQ(u32(28), 32000);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(40), 32000);
  // Sample -2 is 0xFFFE in two's complement, so the low byte FE comes first and FF second.
  EXPECT_EQ(b[44], 0xFE);
  EXPECT_EQ(b[45], 0xFF);
}

// ---- event lines ----------------------------------------------------------

TEST(InterviewEvents, SseLines) {
  struct row {
    const char* line;
    sse_event::kind kind;
    const char* text;
  };
  // The prefix is "data: " with its blank, and the line may end in LF, CRLF or nothing. An empty
  // delta is still a delta, and a delta wins over a done flag in the same object. Values of the
  // wrong type, such as a done that is a string, are skipped instead of ending the stream or
  // failing.
  const row rows[] = {
      {"data: {\"delta\":\"Hi\"}\n", sse_event::delta, "Hi"},
      {"data: {\"delta\":\"Hi\"}\r\n", sse_event::delta, "Hi"},
      {"data:{\"delta\":\"Hi\"}\n", sse_event::skip, ""},
      {"data: {\"delta\":\"\"}", sse_event::delta, ""},
      {"data: {\"delta\":\"x\",\"done\":true}", sse_event::delta, "x"},
      {"data: {\"done\":true}", sse_event::done, ""},
      {"data: {\"done\":false}", sse_event::skip, ""},
      {"data: {\"done\":\"true\"}", sse_event::skip, ""},
      {"data: {\"delta\":5}", sse_event::skip, ""},
      {"data: {\"error\":\"superseded\"}", sse_event::error, "superseded"},
      {"data: {\"error\":7}", sse_event::skip, ""},
      {"data: [DONE]", sse_event::skip, ""},
      {"event: message", sse_event::skip, ""},
      {": keep-alive", sse_event::skip, ""},
      {"\n", sse_event::skip, ""},
      {"data:", sse_event::skip, ""},
  };
  for (const auto& r : rows) {
    const auto ev = read_sse_line(r.line);
    EXPECT_EQ(ev.what, r.kind) << "line: " << r.line;
    // Skipped and done lines must carry empty text, so nothing stale can reach the answer.
    EXPECT_EQ(ev.text, r.text) << "line: " << r.line;
  }
  // Parameters after the media type are allowed, but the comparison is case-sensitive.
  EXPECT_TRUE(is_event_stream("text/event-stream; charset=utf-8"));
  EXPECT_FALSE(is_event_stream("TEXT/EVENT-STREAM"));
  EXPECT_FALSE(is_event_stream("application/json"));
}

// ---- request bodies -------------------------------------------------------

TEST(InterviewBodies, AnswerBody) {
  qbk::config::Config cfg;
  cfg.interview_answer_mode = "Project";  // not exactly "project"
  cfg.interview_answer_language = "  ES ";
  cfg.last_company = "Acme";
  cfg.last_project = "Billing";
  auto s = answer_settings_from(cfg);
  // An unrecognised mode falls back to "manager", and outside project mode the project text stays
  // empty although last_project is set. The language is trimmed and lower-cased, so "  ES " gives
  // "es".
  EXPECT_EQ(s.mode, "manager");
  EXPECT_EQ(s.language, "es");
  EXPECT_EQ(s.project_context, "");
  cfg.interview_answer_mode = "project";
  cfg.interview_answer_language = "es-ES";
  cfg.last_project = std::string(68001, 'p');
  s = answer_settings_from(cfg);
  EXPECT_EQ(s.mode, "project");
  // A regional tag such as "es-ES" is not reduced to its language; it falls back to "en".
  EXPECT_EQ(s.language, "en");
  // The project text is capped at 68000, so the one extra character set above is cut off.
  EXPECT_EQ(s.project_context.size(), 68000u);

  answer_request r;
  r.question = "Why \"us\"?";
  r.about_me = "me";
  r.resume = "cv";
  r.job_description = "jd";
  s.project_context = "ctx";
  const std::string body = answer_body(r, s, {{"q1", "a1"}});
  // The body is compared as exact text, so the alphabetical key order and the escaped quotes are
  // checked along with the values. Mode, language and company come from the settings, the rest
  // from the request and the history.
  EXPECT_EQ(body,
            "{\"about_me\":\"me\",\"company\":\"Acme\",\"history\":[{\"answer\":\"a1\",\"question\":\"q1\"}],"
            "\"job_description\":\"jd\",\"language\":\"en\",\"mode\":\"project\",\"project_context\":\"ctx\","
            "\"question\":\"Why \\\"us\\\"?\",\"resume\":\"cv\"}");
}

TEST(InterviewBodies, AskBodies) {
  // Nearly all the arguments are plain strings, so two swapped ones would still compile. The
  // distinct values here reveal a swap. Unlike the answer body, this one has no mode or project
  // context.
  EXPECT_EQ(ask_body("me", "Acme", {{"q", "a"}}, "jd", "en", "Q?", "cv", "line1\nline2"),
            "{\"about_me\":\"me\",\"company\":\"Acme\",\"history\":[{\"answer\":\"a\",\"question\":\"q\"}],"
            "\"job_description\":\"jd\",\"language\":\"en\",\"question\":\"Q?\",\"resume\":\"cv\","
            "\"transcript_window\":\"line1\\nline2\"}");
  // The meeting body has no field of its own for the transcript: the title and the window are
  // joined under a heading in meeting_context.
  EXPECT_EQ(meeting_ask_body("me", "Standup", "Q?", "w"),
            "{\"about_me\":\"me\",\"meeting_context\":\"Standup\\n\\nRecent meeting transcript:\\nw\","
            "\"question\":\"Q?\"}");
}

// ---- concept cards --------------------------------------------------------

TEST(InterviewConcepts, ReadsReplies) {
  // Unknown keys are ignored, and absent bullets or suggested questions are read as empty lists.
  auto r = read_concepts_resp(R"({"concepts":[{"term":"Raft","definition":"Consensus"}],"extra":1})");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->concepts.size(), 1u);
  EXPECT_TRUE(r->concepts[0].bullets.empty());
  EXPECT_TRUE(r->suggested_questions.empty());
  // Being absent is not the same as being wrong: a card without a definition, a null where a value
  // is needed, a question that is not a string or a top-level array rejects the whole reply.
  const char* bad[] = {
      R"({"concepts":[{"term":"Raft"}]})",
      R"({"concepts":[{"term":null,"definition":"x"}]})",
      R"({"concepts":null})",
      R"({"suggested_questions":[1]})",
      R"([])",
      "not json",
  };
  for (const char* b : bad) EXPECT_FALSE(read_concepts_resp(b)) << b;
  // The message must name the type that failed to parse, so that a log line leads to the faulty
  // part of the reply.
  EXPECT_NE(read_concepts_resp(R"({"concepts":[{"term":"Raft"}]})").error().message.find("struct ConceptCard"),
            std::string::npos);
}

TEST(InterviewConcepts, SelectsNewTerms) {
  std::vector<std::string> known = {"Kafka"};
  const std::vector<concept_card> cards = {
      {"Raft", "Consensus", {}},   {"raft ", "Dup", {}}, {"KAFKA", "Known", {}},
      {"  ", "No term", {}},       {"Paxos", " ", {}},   {"\u00c9tat", "State", {}},
      {"\u00e9tat", "Dup", {}},
  };
  // Terms are compared trimmed and without case, accented letters included, against both the known
  // list and the cards already kept from this batch. That leaves two of the seven cards, since a
  // blank term or definition also rules a card out.
  const auto kept = select_new_concepts(cards, known);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].term, "Raft");
  EXPECT_EQ(kept[1].term, "\u00c9tat");
  // The call also changes its second argument: kept terms are appended in order with their own
  // spelling, so the next round will not offer them again.
  EXPECT_EQ(known, (std::vector<std::string>{"Kafka", "Raft", "\u00c9tat"}));
}

TEST(InterviewConcepts, TranscriptWindow) {
  EXPECT_EQ(transcript_window({}), "");
  // The newest line is kept even when it alone is over the limit; otherwise one long line would
  // leave the window empty.
  EXPECT_EQ(transcript_window({std::string(8000, 'a')}).size(), 8000u);
  // Lines are taken from the newest backwards, each costing its length plus one. 3001 + 4001 =
  // 7002 is over 6000, so the older line is left out whole, not cut.
  EXPECT_EQ(transcript_window({std::string(4000, 'b'), std::string(3000, 'c')}), std::string(3000, 'c'));
  EXPECT_EQ(transcript_window({"one", "two", "three"}), "one\ntwo\nthree");
  // Lengths + 1 adding up to exactly 6000 fit; one byte more does not.
  EXPECT_EQ(transcript_window({"x", std::string(3000, 'd'), std::string(2998, 'e')}),
            std::string(3000, 'd') + "\n" + std::string(2998, 'e'));
  // 2999 + 3002 = 6001, one too many. The short "x" would still fit, but the search stops at the
  // first line that does not, so the window never has a gap.
  EXPECT_EQ(transcript_window({"x", std::string(3001, 'd'), std::string(2998, 'e')}), std::string(2998, 'e'));
}

TEST(InterviewConcepts, RoundGate) {
  const clock_point t0{};
  using std::chrono::milliseconds;
  EXPECT_FALSE(concepts_round_due(24, std::nullopt, 0, t0));
  // With no earlier round there is nothing to wait for, and reaching 25 is enough.
  EXPECT_TRUE(concepts_round_due(25, std::nullopt, 0, t0));
  EXPECT_FALSE(concepts_round_due(25, t0, 0, t0 + milliseconds(12999)));
  EXPECT_TRUE(concepts_round_due(25, t0, 0, t0 + milliseconds(13000)));
  // The third argument lengthens the wait in seconds: 13 + 30 = 43. A high count of 99 does not
  // shorten it.
  EXPECT_FALSE(concepts_round_due(99, t0, 30, t0 + milliseconds(42999)));
  EXPECT_TRUE(concepts_round_due(99, t0, 30, t0 + milliseconds(43000)));
}

}  // namespace
