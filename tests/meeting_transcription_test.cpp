// A recorded meeting through the whole pipeline against a scripted backend on
// loopback: the requests as sent, the saved notes, record and index, every
// failure text, and the notes, index and speaker-name rules on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "audio/wav.hpp"
#include <sys/stat.h>

#include "meeting/capture.hpp"
#include "meeting/notes.hpp"
#include "meeting/transcription.hpp"
#include "meeting/unfinished.hpp"
#include "meeting/files.hpp"
#include "meeting/index.hpp"
#include "activity/update_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"
#include "support/small_disk.hpp"

namespace fs = std::filesystem;
using namespace qbk::meeting;
using namespace std::chrono_literals;
using qbk::test::fake_backend;
using qbk::test::read_file;
using qbk::test::scripted_reply;

namespace {

// The two ids name the tracks, records and notes below, and their files are built from them as
// "<id>.wav", "<id>.json" and "<id>.md", so they must keep the form a meeting id has to have.
// FailureTexts shows that "not-a-uuid" is refused.
const std::string k_id = "6f1c3a52-8d0e-4c55-9a51-2b7f7c1d0e11";
const std::string k_id2 = "0b7e6b8e-4d1e-4f3a-9c2b-1a2b3c4d5e6f";

// Speaker 1 talks before speaker 0, so a test can tell the order of the utterances from the order
// of the speaker numbers. The two distinct numbers are what the index counts as two speakers.
const std::string k_reply =
    R"({"success":true,"text":"I'm Ana. We will ship on Friday.","language":"en","utterances":[)"
    R"({"speaker":1,"text":"I'm Ana.","start":0.5,"end":1.25},{"speaker":0,"text":"We will ship on Friday.","start":2,"end":4}]})";
// Two values are odd on purpose. The action item is an object whose first member "b" holds a
// string and whose second holds a number, so it becomes "Book room". The suggested name for "0" is
// the number 5, which has to be dropped while "Ana" for "1" stays.
const std::string k_summary =
    R"({"success":true,"title":"Weekly sync","summary":"Agreed on dates.","key_decisions":["Ship on Friday"],)"
    R"("action_items":[{"b":"Book room","a":3}],"suggested_speaker_names":{"1":"Ana","0":5}})";

// 2026-03-04T15:07:09.1234567Z
std::chrono::system_clock::time_point fixed_now() {
  // The fraction ends in two zero digits at nanosecond precision, so a timestamp that trimmed
  // trailing zeros would show. Returning the sum as a system_clock::time_point compiles only where
  // that clock ticks in nanoseconds, since a coarser one has no implicit conversion.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1772636829)) +
         std::chrono::nanoseconds(123456700);
}

// Runs the pipeline with a temporary data folder, a scripted backend and a fixed clock. SetUp
// leaves one finished track for k_id in the meetings folder, so a test that wants an empty folder
// or an unfinished track has to remove or overwrite it. UnfinishedMeetings inherits that track
// too.
class MeetingPipeline : public ::testing::Test {
 protected:
  // Holds the files object and the count of meetings being processed, both of which the tests read
  // back. Tests that run several transcriptions share this one recorder between the threads.
  qbk::meeting::recorder owner;
  void SetUp() override {
    // The guard is reached through free functions rather than an object of the fixture, so its
    // state outlives a test. Without the reset, a test that stopped between begin and end of an
    // update install would make the following ones fail.
    qbk::activity::reset_update_guard_for_testing();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The path is taken from the scoped home, which is built before SetUp runs. Tests and pipeline
    // have to agree on this folder, because a track elsewhere is refused.
    dir = home.program_dir() / "meetings";
    fs::create_directories(dir);
    // 16000 samples at 16 kHz are exactly one second, the length later expected in a record kept
    // after a failure.
    write_track(dir / (k_id + ".wav"), 16000);
  }
  // tzset has to follow the change of the variable, as it is what makes the C library read TZ
  // again.
  void TearDown() override { ::unsetenv("TZ"); ::tzset(); }

  // Writes a complete 16 kHz mono track whose samples all have the value v. Giving the microphone
  // track another value than the default 1000 makes the two sources differ in a merged file.
  static void write_track(const fs::path& p, std::size_t samples, std::int16_t v = 1000) {
    std::vector<std::int16_t> s(samples, v);
    auto bytes = qbk::audio::encode_wav_16k_mono(s);
    qbk::test::write_file(p, std::string(bytes.begin(), bytes.end()));
  }

  // The address is read from the backend when this is called, so a test that stops the backend
  // calls it first. The 3 s timeouts bound each request, so a reply that never comes fails a test
  // rather than hanging it.
  pipeline_settings settings() {
    pipeline_settings s;
    s.base_url = backend.base_url();
    s.transcribe_timeout = 3s;
    s.summary_timeout = 3s;
    s.now = fixed_now;
    return s;
  }

  // The track path is derived from the id, so the two match by default, and tests of a mismatch
  // change one of them afterwards. The duration of 605.4 s is deliberately not the one second the
  // track really lasts, which shows which of the two a record was built from.
  transcribe_meeting_args args(const std::string& id = k_id) {
    transcribe_meeting_args a;
    a.meeting_id = id;
    a.wav_path = (dir / (id + ".wav")).string();
    a.duration_secs = 605.4;
    a.email = "ana@example.test";
    a.token = "tok-123";
    return a;
  }

  qbk::test::scoped_data_home home;
  fs::path dir;
  fake_backend backend;
};

TEST_F(MeetingPipeline, SavesNotesRecordAndIndexAndSendsTheExactRequests) {
  backend.script("POST", "/api/meeting/transcribe", {{200, k_reply}});
  backend.script("POST", "/api/meeting/summarize", {{200, k_summary}});
  auto a = args();
  // The record and the file names must carry the trimmed id, while the body of the summary request
  // repeats the space and the newline.
  a.meeting_id = " " + k_id + "\n";  // trimmed for files and headers, sent as received to the summary
  auto m = run_meeting_transcription(owner, a, settings());
  ASSERT_TRUE(m) << m.error().message;

  auto up = backend.requests_to("/api/meeting/transcribe");
  ASSERT_EQ(up.size(), 1u);
  std::vector<std::string> ours;
  // Three transport headers are left out, and what remains is compared as a whole, so an added,
  // missing or reordered header fails the test.
  for (const auto& n : up[0].header_names()) {
    if (n != "Host" && n != "Accept" && n != "Content-Length") ours.push_back(n);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Email", "X-Token", "X-Meeting-Id", "X-Dual-Channel", "Content-Type"}));
  EXPECT_EQ(up[0].header("X-Meeting-Id"), k_id);
  EXPECT_EQ(up[0].header("X-Dual-Channel"), "false");
  EXPECT_EQ(up[0].header("X-Token"), "tok-123");
  EXPECT_EQ(up[0].header("Content-Type"), "audio/wav");
  // The body is the bytes of the track file itself, with no multipart wrapping around them.
  EXPECT_EQ(up[0].body, read_file(dir / (k_id + ".wav")));

  auto sum = backend.requests_to("/api/meeting/summarize");
  ASSERT_EQ(sum.size(), 1u);
  // The whole body is compared as text, so the order of its keys counts as well. The newline after
  // the id appears here as the two characters of its JSON escape, because the string is raw.
  EXPECT_EQ(sum[0].body, R"({"capture_id":" )" + k_id +
                             R"(\n","email":"ana@example.test","token":"tok-123","transcript":"I'm Ana. We will ship on Friday."})");
  // The summary request carries email and token in its JSON body, so they must not also appear as
  // headers, unlike in the upload.
  EXPECT_FALSE(sum[0].header("X-Token"));
  EXPECT_FALSE(sum[0].header("X-Email"));

  const std::string md = read_file(dir / (k_id + ".md"));
  // The time reads 3:07 PM only because SetUp sets the zone to UTC. The two spaces after the date
  // are a Markdown line break. The speakers keep their numbers although the reply suggests "Ana"
  // for 1: a suggestion is stored in the record but not applied to the notes.
  EXPECT_EQ(md,
            "# Weekly sync\n\n"
            "**Date:** Mar 4, 2026 \xc2\xb7 3:07 PM  \n"
            "**Duration:** 10m 5s\n\n"
            "**Speakers:** 2\n\n"
            "## Summary\n\nAgreed on dates.\n\n"
            "## Key Decisions\n\n- Ship on Friday\n\n"
            "## Action Items\n\n- [ ] Book room\n\n"
            "## Transcript\n\n"
            "**Speaker 1:** I'm Ana.\n\n"
            "**Speaker 0:** We will ship on Friday.\n\n");

  const std::string rec = read_file(dir / (k_id + ".json"));
  // The file must hold exactly what serialising the returned value gives, so the caller and a
  // later reader of the folder see the same record.
  EXPECT_EQ(rec, write_meeting_summary_file(*m));
  EXPECT_EQ(m->meeting_id, k_id);
  EXPECT_EQ(m->timestamp, "2026-03-04T15:07:09.123456700+00:00");
  EXPECT_EQ(m->display_time, "Mar 4, 2026 \xc2\xb7 3:07 PM");
  EXPECT_EQ(m->capture_audio_path, (dir / (k_id + ".wav")).string());
  EXPECT_EQ(m->markdown_path, (dir / (k_id + ".md")).string());
  EXPECT_EQ(m->language.value, std::vector<std::string>{"en"});
  // Only the string survives. The number suggested for speaker "0" is dropped without failing the
  // summary.
  EXPECT_EQ(m->suggested_speaker_names, (name_map{{"1", "Ana"}}));
  EXPECT_EQ(m->action_items, std::vector<std::string>{"Book room"}) << "first member whose value is a string";
  EXPECT_FALSE(m->summary_error);
  EXPECT_EQ(m->utterances.size(), 2u);

  auto index = read_meeting_index(read_file(dir / "index.json"));
  ASSERT_TRUE(index) << index.error().message;
  ASSERT_EQ(index->size(), 1u);
  // The index entry stores the number of speakers rather than the utterances, here 2 for the
  // numbers 1 and 0.
  EXPECT_EQ(index->at(0).speaker_count, 2u);
  EXPECT_EQ(index->at(0).title, "Weekly sync");
  // The count has to be back at zero once the call returns. The same is checked below after
  // failures and after a refusal.
  EXPECT_EQ(owner.processing_count().load(), 0u);
}

TEST_F(MeetingPipeline, MicrophoneTrackIsMergedAndUploadedAsTwoChannels) {
  // The microphone track has another id than the meeting and half its length, 8000 samples against
  // 16000. Neither may stop the merge, and the merged file takes its name from the meeting's id.
  write_track(dir / ("candidate-" + k_id2 + ".wav"), 8000, -7);
  backend.script("POST", "/api/meeting/transcribe", {{200, k_reply}});
  backend.script("POST", "/api/meeting/summarize", {{200, k_summary}});
  auto a = args();
  a.candidate_wav_path = (dir / ("candidate-" + k_id2 + ".wav")).string();
  auto m = run_meeting_transcription(owner, a, settings());
  ASSERT_TRUE(m) << m.error().message;
  const fs::path mix = dir / ("mix-" + k_id + ".wav");
  // After a successful merge the record points to the mix instead of the capture track. A failed
  // transcription keeps the original track there, as the retry test further down shows.
  EXPECT_EQ(m->capture_audio_path, mix.string());
  auto up = backend.requests_to("/api/meeting/transcribe");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].header("X-Dual-Channel"), "true");
  // What is sent must be the file kept on disk, byte for byte, so the recording that is played
  // later is the one that was transcribed.
  EXPECT_EQ(up[0].body, read_file(mix));
}

TEST_F(MeetingPipeline, FailureTexts) {
  struct row {
    std::string name;
    scripted_reply reply;
    std::string want;
  };
  // A 401 ends in one fixed text whatever its body says, while other failures prefer the "error"
  // text of the reply and fall back to a general one. A text of white space counts as no speech,
  // the same as a missing text. In the last row the parser stops at the 1 in {"success":1}, which
  // is the twelfth character.
  const std::vector<row> rows{
      {"401", {401, R"({"error":"whatever"})"}, "session-expired"},
      {"500 json", {500, R"({"error":"Quota exceeded"})"}, "Quota exceeded"},
      {"500 html", {500, "<html>oops</html>", "text/html"}, "Server error (500)"},
      {"not success", {200, R"({"success":false})"}, "Transcription failed"},
      {"not success with error", {200, R"({"success":false,"error":"Bad audio"})"}, "Bad audio"},
      {"blank", {200, R"({"success":true,"text":"  \n"})"},
       "No speech detected. Your recording has been kept locally for recovery."},
      {"no text", {200, R"({"success":true})"}, "No speech detected. Your recording has been kept locally for recovery."},
      {"bad body", {200, R"({"success":1})"},
       "Failed to parse transcription response: invalid type: integer `1`, expected a boolean at line 1 column 12"},
  };
  // The rows share one folder and nothing is cleared between them. The record and the index entry
  // of one row are therefore overwritten by the next, and an index size of 1 in each round shows
  // that failures of the same meeting do not pile up.
  for (const auto& r : rows) {
    backend.script("POST", "/api/meeting/transcribe", {r.reply});
    auto m = run_meeting_transcription(owner, args(), settings());
    ASSERT_FALSE(m) << r.name;
    EXPECT_EQ(m.error().message, r.want) << r.name;
    EXPECT_FALSE(fs::exists(dir / (k_id + ".md"))) << r.name;
    EXPECT_TRUE(fs::exists(dir / (k_id + ".wav"))) << r.name << ": the recording stays";
    // ...and stays in the library, not transcribed, with the reason.
    auto kept = read_meeting_summary(read_file(dir / (k_id + ".json")));
    ASSERT_TRUE(kept) << r.name << ": " << kept.error().message;
    EXPECT_EQ(kept->transcription_status, "not_transcribed") << r.name;
    EXPECT_EQ(kept->transcription_error, r.want) << r.name;
    auto index = read_meeting_index(read_file(dir / "index.json"));
    ASSERT_TRUE(index) << r.name;
    ASSERT_EQ(index->size(), 1u) << r.name;
    EXPECT_EQ(index->at(0).transcription_error, r.want) << r.name;
  }
  // A meeting whose upload failed never gets as far as asking for a summary.
  EXPECT_TRUE(backend.requests_to("/api/meeting/summarize").empty());
  EXPECT_EQ(owner.processing_count().load(), 0u);

  auto a = args();
  // No track with this name exists, yet the error speaks of the mismatch. The name is compared
  // with the id before the file is looked for.
  a.wav_path = (dir / (k_id2 + ".wav")).string();
  auto other = run_meeting_transcription(owner, a, settings());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "Meeting audio path does not match meeting ID");

  // The record and index left by the loop have to go as well, or the checks at the end that
  // nothing was written for a missing track could not hold.
  fs::remove(dir / (k_id + ".wav"));
  fs::remove(dir / (k_id + ".json"));
  fs::remove(dir / "index.json");
  auto missing = run_meeting_transcription(owner, args(), settings());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "WAV file not found: " + (dir / (k_id + ".wav")).string());

  auto bad_id = run_meeting_transcription(owner, args("not-a-uuid"), settings());
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().message, "Invalid meeting ID");
  // One upload per row and no more, so the mismatch, the missing file and the malformed id were
  // each refused before anything was sent.
  EXPECT_EQ(backend.requests_to("/api/meeting/transcribe").size(), rows.size());
  // Without a track there is nothing to keep.
  EXPECT_FALSE(fs::exists(dir / (k_id + ".json")));
  EXPECT_FALSE(fs::exists(dir / "index.json"));
}

TEST_F(MeetingPipeline, UnreachableBackendSaysSo) {
  // The settings have to be taken before the stop, so that they hold the address of a server that
  // did run and no longer answers.
  auto s = settings();
  backend.stop();
  auto m = run_meeting_transcription(owner, args(), s);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "Could not connect to server \xe2\x80\x94 check your connection");
}

TEST_F(MeetingPipeline, SummaryFailureSavesTheTranscriptWithFallbackTexts) {
  struct row {
    std::string name;
    scripted_reply reply;
    std::string want_error;
  };
  // Here a 401 is not turned into "session-expired" as it is for the upload: its own error text is
  // used. The last row sends the string "true" where the boolean is needed. That does not count as
  // success, so the error text beside it is what gets reported.
  const std::vector<row> rows{
      {"500", {500, "nope", "text/plain"}, "Summarization failed (500)"},
      {"401 like any status", {401, R"({"error":"Token expired"})"}, "Token expired"},
      {"not json", {200, "<html>", "text/html"}, "Failed to parse summarization response: expected value at line 1 column 1"},
      {"success false", {200, R"({"success":false})"}, "Summarization failed"},
      {"success string", {200, R"({"success":"true","error":"Model busy"})"}, "Model busy"},
  };
  // Scripted once for five runs, so this one reply has to answer each upload, while the summary
  // reply is changed for each row.
  backend.script("POST", "/api/meeting/transcribe", {{200, k_reply}});
  for (const auto& r : rows) {
    backend.script("POST", "/api/meeting/summarize", {r.reply});
    auto m = run_meeting_transcription(owner, args(), settings());
    // A failed summary is still a successful run. The transcript is worth saving by itself, so the
    // failure appears only in summary_error and the fallback texts, both in the record and in the
    // index.
    ASSERT_TRUE(m) << r.name << ": " << m.error().message;
    EXPECT_EQ(m->title, "Meeting transcript") << r.name;
    EXPECT_EQ(m->summary, "Summary unavailable. Your transcript has been saved.") << r.name;
    EXPECT_EQ(m->summary_error, r.want_error) << r.name;
    EXPECT_TRUE(m->key_decisions.empty() && m->action_items.empty() && m->suggested_speaker_names.empty());
    auto index = read_meeting_index(read_file(dir / "index.json"));
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), 1u) << "a repeated save replaces the entry";
    EXPECT_EQ(index->at(0).summary_error, r.want_error);
  }
}

TEST_F(MeetingPipeline, SummaryDefaultsAndStringLists) {
  backend.script("POST", "/api/meeting/transcribe", {{200, k_reply}});
  // The reply succeeds but has no title and no summary, and its lists are badly shaped. These are
  // filled with defaults and are not treated as a summary failure, so summary_error stays empty.
  backend.script("POST", "/api/meeting/summarize",
                 {{200, R"({"success":true,"key_decisions":["a",{"z":1,"y":"b"},3,null,[1,2]],"action_items":"x"})"}});
  auto m = run_meeting_transcription(owner, args(), settings());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->title, "Untitled Meeting");
  EXPECT_EQ(m->summary, "");
  // A string is taken as it is, and an object gives its first member that is a string, so
  // {"z":1,"y":"b"} becomes "b". Other values are written out as JSON text, which turns null into
  // "null" and the array into "[1,2]".
  EXPECT_EQ(m->key_decisions, (std::vector<std::string>{"a", "b", "3", "null", "[1,2]"}));
  // A plain string in place of a list gives an empty list, not a list of one item.
  EXPECT_TRUE(m->action_items.empty());
  EXPECT_FALSE(m->summary_error);
}

TEST_F(MeetingPipeline, TwoMeetingsAtOnceAreBothIndexed) {
  write_track(dir / (k_id2 + ".wav"), 16000);
  // The 200 ms delay holds both uploads open long enough for the sampler, which looks every 5 ms,
  // to find the two meetings in progress together.
  backend.script("POST", "/api/meeting/transcribe", {{200, k_reply, "application/json", 200ms}});
  backend.script("POST", "/api/meeting/summarize", {{200, k_summary}});
  std::atomic<std::uint32_t> peak{0};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      // Only this thread writes the peak, so the separate load and store cannot lose an update.
      peak = std::max(peak.load(), owner.processing_count().load());
      std::this_thread::sleep_for(5ms);  // a sampler of the count, not a wait
    }
  });
  // Both start as failures, so a thread that never stored its result would fail the checks below.
  qbk::result<meeting_summary> r1 = qbk::fail("t", "unset"), r2 = qbk::fail("t", "unset");
  std::thread t1([&] { r1 = run_meeting_transcription(owner, args(k_id), settings()); });
  std::thread t2([&] {
    auto s = settings();
    // An hour later than the other meeting, so the order in the index follows from the timestamps
    // and not from which thread finished first.
    s.now = [] { return fixed_now() + 1h; };
    r2 = run_meeting_transcription(owner, args(k_id2), s);
  });
  // All three threads are joined before the first ASSERT. A failing ASSERT returns from the test,
  // and destroying a std::thread that is still joinable ends the process.
  t1.join();
  t2.join();
  done = true;
  watch.join();
  ASSERT_TRUE(r1) << r1.error().message;
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_EQ(peak.load(), 2u);
  EXPECT_EQ(owner.processing_count().load(), 0u);
  auto index = read_meeting_index(read_file(dir / "index.json"));
  ASSERT_TRUE(index) << index.error().message;
  ASSERT_EQ(index->size(), 2u);
  EXPECT_EQ(index->at(0).meeting_id, k_id2) << "newest first";
  EXPECT_EQ(index->at(1).meeting_id, k_id);
}

TEST_F(MeetingPipeline, RefusedWhileAnUpdateInstalls) {
  // The refusal must leave the processing count at zero, because a count that stayed up would look
  // like a meeting still in progress.
  ASSERT_TRUE(qbk::activity::begin_update_install());
  auto m = run_meeting_transcription(owner, args(), settings());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "An update is being installed. Retry after it finishes.");
  EXPECT_EQ(owner.processing_count().load(), 0u);
  ASSERT_TRUE(qbk::activity::end_update_install());
}

TEST(MeetingNotes, DurationText) {
  // Fractions are cut off, not rounded, and negative lengths count as zero. There are no hours, so
  // 3725.5 s is 62 * 60 + 5, "62m 5s". For 1e12 s the minutes would be 16666666666, which is held
  // at the largest 32-bit value, while the 40 s are the true remainder.
  const std::vector<std::pair<double, std::string>> rows{
      {42.9, "42s"}, {60.0, "1m 0s"}, {3725.5, "62m 5s"}, {-5, "0s"}, {0, "0s"}, {605.4, "10m 5s"}, {1e12, "4294967295m 40s"}};
  for (const auto& [secs, want] : rows) EXPECT_EQ(duration_text(secs), want) << secs;
}

TEST(MeetingNotes, MarkdownWithoutUtterancesEndsWithTheTranscript) {
  // Without utterances the speaker line is left out and the plain transcript is printed, ending in
  // one newline. Empty lists of decisions and action items leave out their headings as well.
  EXPECT_EQ(render_meeting_markdown("T", "S", {}, {}, "plain words", "Jan 1, 2026 \xc2\xb7 9:00 AM", 42, {}, {}),
            "# T\n\n**Date:** Jan 1, 2026 \xc2\xb7 9:00 AM  \n**Duration:** 42s\n\n## Summary\n\nS\n\n"
            "## Transcript\n\nplain words\n");
  const std::vector<utterance> us{{1, "Hi", 0, 1}, {2, "Yo", 1, 2}};
  // Names are looked up by the speaker number as text. An empty name falls back to "Speaker 2",
  // and the key "02" does not stand for speaker 2, or "X" would appear in its place.
  const auto md = render_meeting_markdown("T", "S", {}, {}, "", "d", 1, us, {{"1", "Ana"}, {"2", ""}, {"02", "X"}});
  EXPECT_NE(md.find("**Ana:** Hi\n\n**Speaker 2:** Yo\n\n"), std::string::npos) << md;
}

TEST(MeetingTimes, TimestampFractions) {
  using namespace std::chrono;
  // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 120 ms gives
  // ".120" and 1 microsecond gives ".000001", while 123456700 ns needs nine digits and keeps its
  // two zeros.
  const auto base = system_clock::time_point(seconds(1772636829));
  EXPECT_EQ(rfc3339_utc(base), "2026-03-04T15:07:09+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2026-03-04T15:07:09.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(1)), "2026-03-04T15:07:09.000001+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(123456700)), "2026-03-04T15:07:09.123456700+00:00");
}

// Works on the record, notes and index functions directly, with no backend and no recorder. The
// folder starts empty, so each test writes the files it needs.
class MeetingFiles : public ::testing::Test {
 protected:
  qbk::meeting::meeting_files files;
  void SetUp() override {
    dir = home.program_dir() / "meetings";
    fs::create_directories(dir);
  }
  // The id doubles as the title, since these tests tell entries apart by id and order them by
  // timestamp.
  static meeting_index_entry entry(const std::string& id, const std::string& ts) {
    meeting_index_entry e;
    e.meeting_id = id;
    e.title = id;
    e.timestamp = ts;
    return e;
  }
  qbk::test::scoped_data_home home;
  fs::path dir;
};

TEST_F(MeetingFiles, IndexReplacesSortsAndNeverDropsAnUnreadableIndex) {
  const std::string a = "0a0a0a0a-0000-4000-8000-00000000000a", b = "0b0b0b0b-0000-4000-8000-00000000000b",
                    c = "0c0c0c0c-0000-4000-8000-00000000000c";
  // Entry a is added, then the newer b, then a again. The second a replaces the first, and it
  // stays behind b because the order comes from the timestamps and not from the last update.
  ASSERT_TRUE(update_meetings_index(files, dir, entry(a, "2026-03-01T10:00:00+00:00")));
  ASSERT_TRUE(update_meetings_index(files, dir, entry(b, "2026-03-02T09:00:00+00:00")));
  ASSERT_TRUE(update_meetings_index(files, dir, entry(a, "2026-03-01T10:00:00+00:00")));
  auto list = read_meeting_index(read_file(dir / "index.json"));
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).meeting_id, b);
  EXPECT_EQ(list->at(1).meeting_id, a);

  // An index that cannot be read is kept aside, and the list is rebuilt from
  // the saved records rather than replaced by the one new entry.
  meeting_summary saved;
  saved.meeting_id = k_id;
  saved.title = "Saved";
  saved.timestamp = "2026-01-01T00:00:00+00:00";
  qbk::test::write_file(dir / (k_id + ".json"), write_meeting_summary_file(saved));
  // This starts with a valid empty array, so a parser that stopped after the first value would
  // accept it as an index without entries. The text behind it has to make the whole file
  // unreadable.
  qbk::test::write_file(dir / "index.json", "[] trailing");
  ASSERT_TRUE(update_meetings_index(files, dir, entry(c, "2026-03-03T00:00:00+00:00")));
  list = read_meeting_index(read_file(dir / "index.json"));
  ASSERT_TRUE(list) << list.error().message;
  // Entries a and b had no record files and so cannot come back. The rebuilt list holds the saved
  // record and the new entry c.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).meeting_id, c);
  EXPECT_EQ(list->at(1).meeting_id, k_id);
  int aside = 0;
  // Each comparison adds 0 or 1, which counts the files set aside. Exactly one is expected, for
  // the single unreadable index.
  for (const auto& f : fs::directory_iterator(dir)) aside += f.path().filename().string().starts_with("index.corrupt-");
  EXPECT_EQ(aside, 1);
}

TEST_F(MeetingFiles, RenameSpeakerRewritesRecordAndNotes) {
  meeting_summary m;
  m.meeting_id = k_id;
  m.title = "T";
  // This text matches no utterance on purpose. After a rename it must be gone, because the
  // transcript is built anew from the utterances and the current names.
  m.transcript = "old";
  m.utterances = {{0, "Hello.", 0, 1}, {1, "Hi.", 1, 2}};
  m.display_time = "d";
  m.duration_secs = 5;
  // The extra newlines make sure that white space after the record does not stop it from being
  // read.
  qbk::test::write_file(dir / (k_id + ".json"), write_meeting_summary_file(m) + "\n\n");

  // The space before the id must be trimmed here too, or no record would be found under the name.
  ASSERT_TRUE(rename_speaker(files, " " + k_id, "1", "Ana"));
  auto back = read_meeting_summary(read_file(dir / (k_id + ".json")));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->transcript, "Speaker 0: Hello.\nAna: Hi.");
  EXPECT_NE(read_file(dir / (k_id + ".md")).find("**Ana:** Hi.\n\n"), std::string::npos);

  // An empty name is stored as an empty entry and not removed from the map, and the label falls
  // back to the speaker's number.
  ASSERT_TRUE(rename_speaker(files, k_id, "1", ""));
  back = read_meeting_summary(read_file(dir / (k_id + ".json")));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->transcript, "Speaker 0: Hello.\nSpeaker 1: Hi.");
  EXPECT_EQ(back->speaker_names, (name_map{{"1", ""}}));

  // No utterance belongs to speaker 7. The rename still succeeds, and the transcript stays as it
  // was.
  ASSERT_TRUE(rename_speaker(files, k_id, "7", "Nobody"));
  EXPECT_EQ(read_meeting_summary(read_file(dir / (k_id + ".json")))->transcript, "Speaker 0: Hello.\nSpeaker 1: Hi.");

  auto missing = rename_speaker(files, k_id2, "1", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Meeting not found: " + k_id2);
  qbk::test::write_file(dir / (k_id2 + ".json"), "{\"title\":\"x\"}");
  auto bad = rename_speaker(files, k_id2, "1", "x");
  ASSERT_FALSE(bad);
  // The missing field is noticed only when the object closes, and the closing brace of
  // {"title":"x"} is its thirteenth character.
  EXPECT_EQ(bad.error().message, "Failed to parse meeting: missing field `meeting_id` at line 1 column 13");
}

TEST_F(MeetingFiles, CleanupDeletesOnceAndRefusesPathsOutside) {
  const fs::path wav = dir / (k_id + ".wav");
  qbk::test::write_file(wav, "RIFF");
  // A blank path is accepted as nothing to do, and the track in the folder must still be there
  // afterwards.
  EXPECT_TRUE(cleanup_meeting_wav("   "));
  EXPECT_TRUE(fs::exists(wav));
  ASSERT_TRUE(cleanup_meeting_wav(wav.string()));
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_TRUE(cleanup_meeting_wav(wav.string())) << "already gone is not an error";
  // The file name is a valid one for a meeting, so only its folder can be the reason for the
  // refusal. The file must survive it.
  const fs::path outside = home.root() / (k_id + ".wav");
  qbk::test::write_file(outside, "RIFF");
  auto r = cleanup_meeting_wav(outside.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unexpected meeting audio path");
  EXPECT_TRUE(fs::exists(outside));
}

// ---- Recordings that were never transcribed ----

class UnfinishedMeetings : public MeetingPipeline {
 protected:
  // A track as a capture the app did not live to finish leaves it: the
  // header's sizes still zero, the samples after it.
  static void write_unfinished_track(const fs::path& p, std::size_t samples) {
    // A header made for zero data bytes is followed by 2 bytes per sample, as the samples are 16
    // bits wide. With 48000 samples that is 96000 bytes, or 3 s, which the header does not
    // mention.
    auto bytes = qbk::audio::wav_header(qbk::audio::wav_spec{}, 0);
    bytes.resize(bytes.size() + samples * 2, 0x11);
    qbk::test::write_file(p, std::string(bytes.begin(), bytes.end()));
  }
  // Moves the modification time into the past, which is how these tests make a track from an
  // earlier session.
  static void set_written(const fs::path& p, std::chrono::seconds ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
  }
  static unsigned mode_of(const fs::path& p) {
    // Starting from zero means that a failed stat reads as mode 0, which matches none of the
    // expected modes. The mask removes the file type and keeps the permission and special bits.
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Reading the library is more than a check: it also tries again to save recordings whose record
  // could not be written before. A failure is reported with EXPECT, since ASSERT cannot be used in
  // a function that returns a value.
  std::vector<meeting_index_entry> listed() {
    auto list = qbk::meeting::get_meetings(owner.files());
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : std::vector<meeting_index_entry>{};
  }
};

TEST_F(UnfinishedMeetings, AtStartEveryRecordingWithoutARecordIsListedNotTranscribed) {
  const std::string killed = k_id, failed = k_id2, saved = "5a5a5a5a-0000-4000-8000-00000000005a",
                    left_out = "7c7c7c7c-0000-4000-8000-00000000007c", mic = "9e9e9e9e-0000-4000-8000-00000000009e",
                    other_mic = "8d8d8d8d-0000-4000-8000-00000000008d";
  // Killed during its capture: 3 s of samples behind an unfinished header,
  // with the microphone track that started beside it; a stray microphone
  // track an hour older belongs to nobody here.
  write_unfinished_track(dir / (killed + ".wav"), 48000);
  // Written right after the killed capture, so the times of the two files put them together
  // although their ids differ. The length of 47000 samples, slightly shorter than the capture,
  // must not matter.
  write_unfinished_track(dir / ("candidate-" + mic + ".wav"), 47000);
  write_track(dir / ("candidate-" + other_mic + ".wav"), 16000);
  set_written(dir / ("candidate-" + other_mic + ".wav"), std::chrono::hours(1));
  // Finished by an older version, which made it readable by everyone.
  write_track(dir / (failed + ".wav"), 32000);
  set_written(dir / (failed + ".wav"), std::chrono::hours(2));
  ::chmod((dir / (failed + ".wav")).c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  // A transcribed meeting whose tracks were never cleaned up, and one the
  // app ended between writing its record and its entry.
  meeting_summary m;
  m.meeting_id = saved;
  m.title = "Saved";
  m.timestamp = "2026-01-01T00:00:00+00:00";
  qbk::test::write_file(dir / (saved + ".json"), write_meeting_summary_file(m));
  write_track(dir / (saved + ".wav"), 16000);
  ASSERT_TRUE(update_meetings_index(owner.files(), dir, qbk::meeting::index_entry_of(m)));
  m.meeting_id = left_out;
  m.title = "Left out";
  m.timestamp = "2026-01-02T00:00:00+00:00";
  // Puts the index a minute back, so the record written next is clearly newer than the index that
  // does not list it.
  fs::last_write_time(dir / "index.json", fs::file_time_type::clock::now() - std::chrono::minutes(1));
  qbk::test::write_file(dir / (left_out + ".json"), write_meeting_summary_file(m));

  // The headers are repaired before the recovery builds its records, and the tests below that use
  // both steps keep this order.
  qbk::meeting::repair_unfinished_tracks();
  recover_unfinished_meetings(owner.files());

  std::map<std::string, meeting_index_entry> by_id;
  for (const auto& e : listed()) by_id[e.meeting_id] = e;
  // The four are the two tracks without a record, the saved meeting and the one missing from the
  // index. The track beside the saved record adds no entry and does not mark that meeting as
  // untranscribed.
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id[saved].transcription_status, std::nullopt);
  EXPECT_EQ(by_id[left_out].title, "Left out");
  for (const auto& id : {killed, failed}) {
    EXPECT_EQ(by_id[id].transcription_status, "not_transcribed") << id;
    EXPECT_EQ(by_id[id].title, "Meeting recording") << id;
    // An interrupted recording never reached a server, so it has a status but no reason, unlike
    // one whose transcription failed.
    EXPECT_FALSE(by_id[id].transcription_error) << id;
  }
  // 48000 and 32000 samples at 16 kHz give 3 s and 2 s. The first is right only if the length
  // comes from the samples in the file, since its header said zero.
  EXPECT_DOUBLE_EQ(by_id[killed].duration_secs, 3.0);
  EXPECT_DOUBLE_EQ(by_id[failed].duration_secs, 2.0);

  auto killed_record = qbk::meeting::get_meeting(owner.files(), killed);
  ASSERT_TRUE(killed_record) << killed_record.error().message;
  EXPECT_EQ(killed_record->capture_audio_path, (dir / (killed + ".wav")).string());
  EXPECT_EQ(killed_record->candidate_wav_path, (dir / ("candidate-" + mic + ".wav")).string());
  EXPECT_TRUE(killed_record->transcript.empty());
  auto failed_record = qbk::meeting::get_meeting(owner.files(), failed);
  ASSERT_TRUE(failed_record);
  // The stray microphone track is an hour from this recording and from the killed one, so it is
  // paired with neither.
  EXPECT_FALSE(failed_record->candidate_wav_path);

  // Owner-only, the folder and every file in it.
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto& f : fs::directory_iterator(dir)) EXPECT_EQ(mode_of(f.path()), 0600u) << f.path();

  // A second start finds nothing more to do.
  const std::string index_before = read_file(dir / "index.json");
  recover_unfinished_meetings(owner.files());
  // Comparing the bytes also catches an index that was rewritten with the same meetings in another
  // form or order.
  EXPECT_EQ(read_file(dir / "index.json"), index_before);
}

TEST_F(UnfinishedMeetings, AFailedTranscriptionCanBeTriedAgainFromTheKeptTracks) {
  write_track(dir / ("candidate-" + k_id2 + ".wav"), 16000, -7);
  auto a = args();
  a.candidate_wav_path = (dir / ("candidate-" + k_id2 + ".wav")).string();
  // Taken before the stop, because the settings need the backend's address.
  auto s = settings();
  backend.stop();
  auto first = run_meeting_transcription(owner, a, s);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Could not connect to server \xe2\x80\x94 check your connection");

  auto kept = qbk::meeting::get_meeting(owner.files(), k_id);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->transcription_status, "not_transcribed");
  EXPECT_EQ(kept->transcription_error, first.error().message);
  // The kept record names the original capture and microphone tracks and not a merged file, so a
  // retry can pass both on and merge them again.
  EXPECT_EQ(kept->capture_audio_path, a.wav_path);
  EXPECT_EQ(kept->candidate_wav_path, *a.candidate_wav_path);
  // One second is the real length of the track. The 605.4 s from the arguments are not used for a
  // record kept after a failure.
  EXPECT_DOUBLE_EQ(kept->duration_secs, 1.0);
  // The user names it meanwhile.
  ASSERT_TRUE(qbk::meeting::rename_meeting(owner.files(), k_id, "Budget review"));

  // Once a server answers, the same tracks are transcribed (as the page asks).
  fake_backend again;
  again.script("POST", "/api/meeting/transcribe", {{200, k_reply}});
  again.script("POST", "/api/meeting/summarize", {{200, k_summary}});
  s.base_url = again.base_url();
  transcribe_meeting_args retry = a;
  retry.wav_path = *kept->capture_audio_path;
  retry.candidate_wav_path = kept->candidate_wav_path;
  retry.duration_secs = kept->duration_secs;
  auto done = run_meeting_transcription(owner, retry, s);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(again.requests_to("/api/meeting/transcribe")[0].header("X-Dual-Channel"), "true");
  // The summary reply offers "Weekly sync" as title, but the name given in the meantime takes
  // precedence.
  EXPECT_EQ(done->title, "Budget review") << "the user's name survives the transcription";
  EXPECT_FALSE(done->transcription_status);
  const auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Budget review");
  // A successful retry has to clear both the status and the old error, in the index as well as in
  // the record, or the meeting would still look untranscribed.
  EXPECT_FALSE(list[0].transcription_status);
  EXPECT_FALSE(list[0].transcription_error);
}

TEST_F(UnfinishedMeetings, WhatAnInterviewLeftIsRemovedNeverListedAsAMeeting) {
  const std::string meeting = k_id, interview = k_id2;
  // Both were killed during their captures; only the interview's capture
  // was marked as one, before its tracks were made.
  write_unfinished_track(dir / (meeting + ".wav"), 16000);
  write_unfinished_track(dir / (interview + ".wav"), 32000);
  write_unfinished_track(dir / ("candidate-" + interview + ".wav"), 32000);
  // The marker file decides by its name, which carries the same id as the tracks. With it the
  // capture and microphone tracks are deleted and no record is written for them.
  qbk::test::write_file(dir / (interview + ".interview"), "session\n");
  // A marker whose tracks are already gone goes too.
  const std::string half = "5a5a5a5a-0000-4000-8000-00000000005a";
  qbk::test::write_file(dir / (half + ".interview"), "session\n");

  qbk::meeting::repair_unfinished_tracks();
  recover_unfinished_meetings(owner.files());

  const auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].meeting_id, meeting);
  for (const std::string& name : {interview + ".wav", "candidate-" + interview + ".wav", interview + ".interview",
                                  half + ".interview", interview + ".json"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / (meeting + ".wav")));
}

// The start lists the folder before any command runs and recovers beside
// the loop: a capture started meanwhile is not among what it looks at.
TEST_F(UnfinishedMeetings, TheRecoveryLooksOnlyAtWhatTheStartListed) {
  const std::string left = k_id, recording_now = k_id2;
  write_unfinished_track(dir / (left + ".wav"), 16000);
  // From here on the recovery works from this list and not from the folder. The two tracks made
  // next are unfinished and have no record either, so only their absence from the scan protects
  // them.
  const meetings_folder_scan scan = scan_meetings_folder();
  write_unfinished_track(dir / (recording_now + ".wav"), 16000);
  write_unfinished_track(dir / ("candidate-" + recording_now + ".wav"), 16000);
  const std::string header_now = read_file(dir / (recording_now + ".wav"));

  qbk::meeting::repair_unfinished_tracks(scan.tracks);
  recover_unfinished_meetings(owner.files(), scan);

  const auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].meeting_id, left);
  EXPECT_DOUBLE_EQ(list[0].duration_secs, 1.0);
  // The comparison covers the whole file, so neither the header nor the samples may have changed.
  EXPECT_EQ(read_file(dir / (recording_now + ".wav")), header_now) << "the running capture's header is its writer's";
}

TEST_F(UnfinishedMeetings, ARecordingThatFilledTheDiskIsListedOnceThereIsSpace) {
  // The members are the id, the capture track, the microphone track if there is one, and the
  // reason that becomes the record's transcription_error. The track itself was already written by
  // SetUp.
  const unfinished_recording r{k_id, dir / (k_id + ".wav"), std::nullopt, "Audio file write failed: No space left"};
  {
    // The record cannot be written: the disk is full.
    qbk::test::scoped_file_size_limit full(16);
    // The call reports the failure and also remembers the recording, which is what lets a later
    // read of the library save it.
    auto kept = keep_unfinished_meeting(owner.files(), r);
    ASSERT_FALSE(kept);
    // Only the beginning is compared, since the rest of the text is the reason the write failed.
    EXPECT_EQ(kept.error().message.rfind("Failed to write meeting: ", 0), 0u) << kept.error().message;
    // The read itself must succeed while nothing can be written. It returns an empty list and
    // keeps the recording waiting for the next attempt.
    EXPECT_TRUE(listed().empty()) << "still no space";
  }
  // Space was freed: the next read of the library lists it, no restart.
  const auto list = listed();
  // The limit ended with the block above, so this read can write the record and the index entry,
  // with the original error as the reason.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].meeting_id, k_id);
  EXPECT_EQ(list[0].transcription_status, "not_transcribed");
  EXPECT_EQ(list[0].transcription_error, r.error);
  auto record = get_meeting(owner.files(), k_id);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->capture_audio_path, r.track.string());
  // Kept once: later reads change nothing.
  const std::string index_before = read_file(dir / "index.json");
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(read_file(dir / "index.json"), index_before);

  // The same at start: a recovery on a full disk keeps it at the first read with space.
  const unfinished_recording later{k_id2, dir / (k_id2 + ".wav"), std::nullopt, std::nullopt};
  write_track(later.track, 16000);
  {
    // The first recording has its record by now, so the second is the one this recovery cannot
    // save and has to leave waiting.
    qbk::test::scoped_file_size_limit full(16);
    recover_unfinished_meetings(owner.files());
  }
  EXPECT_EQ(listed().size(), 2u);
  // A recording deleted while it waited is forgotten.
  {
    qbk::test::scoped_file_size_limit full(16);
    // The failed call puts the recording back among those waiting. The library is not read before
    // the delete, because that read would save it and nothing would be left to forget.
    ASSERT_FALSE(keep_unfinished_meeting(owner.files(), {k_id2, later.track, std::nullopt, "again"}));
  }
  ASSERT_TRUE(delete_meeting(owner.files(), k_id2));
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(UnfinishedMeetings, FilesWithOtherLinksAreLeftAlone) {
  // Files elsewhere (here: beside the data folder), readable by all, with a
  // second name planted in the meetings folder.
  const fs::path outside_track = home.root() / "outside.wav", outside_notes = home.root() / "outside.txt";
  write_unfinished_track(outside_track, 16000);
  qbk::test::write_file(outside_notes, "mine");
  ::chmod(outside_track.c_str(), 0644);
  ::chmod(outside_notes.c_str(), 0644);
  const std::string before = read_file(outside_track);
  const std::string linked = k_id2;
  // A hard link is a second name for the same file, so a changed mode or a header written under
  // this name would change the file outside the folder as well. The mode, the content and the list
  // are each checked for that.
  fs::create_hard_link(outside_track, dir / (linked + ".wav"));
  fs::create_hard_link(outside_notes, dir / "notes.txt");

  qbk::meeting::repair_unfinished_tracks();
  recover_unfinished_meetings(owner.files());

  EXPECT_EQ(mode_of(outside_track), 0644u);
  EXPECT_EQ(mode_of(outside_notes), 0644u);
  EXPECT_EQ(read_file(outside_track), before) << "its header was not written";
  // The list need not be empty, as the track from SetUp has no record and may be listed. Only the
  // linked one must be missing.
  for (const auto& e : listed()) EXPECT_NE(e.meeting_id, linked);
  EXPECT_FALSE(fs::exists(dir / (linked + ".json")));
}

TEST_F(MeetingPipeline, AMergeNeverWritesThroughALinkUnderItsName) {
  backend.script("POST", "/api/meeting/transcribe", {{200, k_reply}});
  backend.script("POST", "/api/meeting/summarize", {{200, k_summary}});
  write_track(dir / ("candidate-" + k_id + ".wav"), 16000, -7);
  const fs::path outside = home.root() / "outside.txt";
  qbk::test::write_file(outside, "not a track");
  fs::create_hard_link(outside, dir / ("mix-" + k_id + ".wav"));
  auto a = args();
  a.candidate_wav_path = (dir / ("candidate-" + k_id + ".wav")).string();
  auto done = run_meeting_transcription(owner, a, settings());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(outside), "not a track");
  // A link count of 1 shows that the mix is a new file that took over the name. Writing into the
  // existing file would have kept the count at 2 and changed the one outside.
  EXPECT_EQ(fs::hard_link_count(dir / ("mix-" + k_id + ".wav")), 1u);
  EXPECT_EQ(backend.requests_to("/api/meeting/transcribe")[0].header("X-Dual-Channel"), "true");
}

// Saves race renames and deletes of the same meeting. Whoever holds the
// files lock sees the notes, the record and the index entry agree (all there
// with one title, or none of them): a save, a rename and a delete each
// change them in one hold.
TEST_F(MeetingPipeline, ASaveIsNeverSplitByARenameOrDelete) {
  backend.script("POST", "/api/meeting/transcribe", {{200, k_reply}});
  backend.script("POST", "/api/meeting/summarize", {{200, k_summary}});
  // What the meeting's files say, read under the lock; empty when they agree.
  auto disagreement = [&]() -> std::string {
    const bool recorded = fs::exists(dir / (k_id + ".json")), noted = fs::exists(dir / (k_id + ".md"));
    std::vector<meeting_index_entry> entries;
    if (fs::exists(dir / "index.json")) {
      auto index = read_meeting_index(read_file(dir / "index.json"));
      if (!index) return "unreadable index: " + index.error().message;
      entries = *index;
    }
    // A missing index counts as one without entries. With a record there must be exactly one
    // entry, which also makes entries[0] below valid.
    if (entries.size() != (recorded ? 1u : 0u)) return fmt::format("record {}, {} index entries", recorded, entries.size());
    if (noted != recorded) return fmt::format("record {}, notes {}", recorded, noted);
    if (!recorded) return "";
    auto record = read_meeting_summary(read_file(dir / (k_id + ".json")));
    if (!record) return "unreadable record: " + record.error().message;
    const std::string notes = read_file(dir / (k_id + ".md"));
    if (entries[0].title != record->title) return "index title " + entries[0].title + ", record title " + record->title;
    // The first line of the notes is "# " and the title, so it is enough to compare that line to
    // catch notes left from before a rename.
    if (notes.substr(0, notes.find('\n')) != "# " + record->title) return "notes " + notes.substr(0, notes.find('\n')) + ", record title " + record->title;
    return "";
  };
  constexpr int k_rounds = 25;
  // Limits the whole test on a slow machine. It is checked between rounds only, so a round that
  // has started runs to its end.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  for (int round = 0; round < k_rounds && std::chrono::steady_clock::now() < deadline; ++round) {
    // Clearing the files without the lock is fine here, since no racer of this round runs yet and
    // those of the last one were joined. The track is written anew because a delete may have taken
    // it.
    for (const char* ext : {".json", ".md"}) fs::remove(dir / (k_id + ext));
    fs::remove(dir / "index.json");
    write_track(dir / (k_id + ".wav"), 1600);
    std::atomic<bool> saving{true};
    std::vector<std::thread> racers;
    racers.emplace_back([&] {
      // The result is ignored, as the meeting often does not exist at that moment. The upper limit
      // on the tries ends the loop even if the flag were never cleared.
      for (int n = 0; saving && n < 100000; ++n) (void)rename_meeting(owner.files(), k_id, "Renamed");
    });
    racers.emplace_back([&, round] {
      // Late in the save: after the upload, while the files are written.
      while (saving && backend.requests_to("/api/meeting/summarize").size() <= static_cast<std::size_t>(round))
        std::this_thread::yield();
      for (int n = 0; saving && n < 100000; ++n) (void)delete_meeting(owner.files(), k_id);
    });
    for (int observer = 0; observer < 2; ++observer) {
      racers.emplace_back([&] {
        for (int n = 0; saving && n < 1000000; ++n) {
          // Held for the whole check, which is what makes the files one consistent view. The
          // second mutex is taken only inside it and protects the list of findings.
          auto lock = owner.files().lock();
          if (auto d = disagreement(); !d.empty()) {
            std::lock_guard l(seen_mutex);
            seen.push_back(d);
          }
        }
      });
    }
    (void)run_meeting_transcription(owner, args(), settings());
    // The racers loop until this is cleared, so it has to come before the joins. The result of the
    // run above is ignored, because a delete in the middle may change how it ends.
    saving = false;
    for (auto& t : racers) t.join();
    // No lock is needed any more, as the other threads are gone. This catches a disagreement that
    // the last operation left behind after the observers stopped looking.
    const std::string after = disagreement();
    EXPECT_EQ(after, "") << "round " << round;
  }
  // The text after the check is evaluated only when it fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(seen.empty()) << seen.size() << " times, first: " << seen.front();
}

}  // namespace
