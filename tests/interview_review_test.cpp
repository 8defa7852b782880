// Session analysis against a local backend peer: chunking of long tracks,
// the merge order, the analysis request and its failures, and the refusal of
// track paths outside the meetings folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/wav.hpp"
#include "common/paths.hpp"
#include "interview_review/review.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qbk::interview_review::AnalyzeSegment;
using qbk::test::fake_backend;
using qbk::test::scripted_reply;

// The two stems carry different ids, so the files they name belong to different captures. A test
// that needs both tracks of one capture builds the second name as "candidate-" plus the first id
// instead of using candidate_id.
constexpr const char* interviewer_id = "0b8e1f4a-2c3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* candidate_id = "candidate-7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2910";

// The headers the call sets itself, in the order sent (the client adds Host,
// Accept and Content-Length around them).
std::vector<std::string> own_headers(const qbk::test::recorded_request& r) {
  // Keeps the order in which the names arrived, so comparing the result with a vector checks the
  // sending order as well as the set of headers.
  std::vector<std::string> out;
  for (const auto& n : r.header_names())
    if (n.starts_with("X-") || n == "Content-Type") out.push_back(n);
  return out;
}

// `samples` counts single values over all channels, not frames: 1600 with two channels gives 800
// frames. The values cycle from `value` to `value` + 6. The ASSERTs leave only this helper, so
// after a failed write the calling test is marked failed but still runs on.
void write_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, std::size_t samples,
               std::int16_t value = 100) {
  // The spec takes channels before rate, the reverse of this helper's own parameters. Both are
  // plain numbers, so a swap could go unnoticed by the compiler.
  auto w = qbk::audio::wav_file_writer::create(path, {channels, rate, 16, qbk::audio::sample_format::integer});
  ASSERT_TRUE(w) << w.error().describe();
  for (std::size_t i = 0; i < samples; ++i) ASSERT_TRUE(w->write_sample(static_cast<std::int16_t>(value + i % 7)));
  ASSERT_TRUE(w->finalize());
}

// Gives each test its own data home, a local backend and a caller that points at it. `home` is a
// member and so exists before SetUp asks for the meetings folder; being declared before `backend`,
// it is also destroyed after it.
class SessionAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = qbk::common::meetings_dir();
    // A fatal failure here makes gtest skip the test body, so no test runs with an empty `dir`.
    ASSERT_TRUE(d) << d.error().describe();
    dir = *d;
    // The last three values come back as the X-Email, X-Token and X-Interview-Session headers; the
    // chunk test looks for "sess-9" there.
    who = {backend.base_url(), "ada@example.com", "tok-1", "sess-9"};
    // The default analysis succeeds, so a test scripts this route again only when it wants another
    // outcome.
    backend.script("POST", "/api/interview/analyze", {{200, R"({"score":7,"notes":["a"]})"}});
  }

  // Only builds the path; nothing is created. The result is a string because the request's path
  // fields and the transcription call are given strings.
  std::string track(const std::string& stem) const { return (dir / (stem + ".wav")).string(); }

  qbk::test::scoped_data_home home;
  fake_backend backend;
  fs::path dir;
  qbk::interview_review::caller who;
};

TEST(DownmixToMono, AveragesEachGroupTruncatingTowardZero) {
  struct row {
    std::vector<std::int16_t> in;
    std::uint32_t channels;
    std::vector<std::int16_t> want;
  };
  // Truncation shows on the negative pair: (-3 - 4) / 2 is -3, where rounding down would give -4.
  // The extreme pairs add up to 65534 and -65536, beyond 16 bits, so the sum needs a wider type.
  // The channel count is unsigned: a 32-bit signed sum divided by it directly would be converted
  // to unsigned first and spoil the negative groups. In the three-channel row the last group is 7
  // / 3 = 2.
  const std::vector<row> rows = {
      {{3, 4, -3, -4}, 2, {3, -3}},
      {{32767, 32767, -32768, -32768}, 2, {32767, -32768}},
      {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 5, 2}},  // the short last group is still divided by 3
      {{5, -6}, 1, {5, -6}},
      {{}, 2, {}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(qbk::interview_review::downmix_to_mono(r.in, r.channels), r.want) << "channels " << r.channels;
  }
}

TEST_F(SessionAnalysisTest, LongTrackGoesInChunksOfSixHundredSecondsAtItsOwnRate) {
  // 1500 s at 1000 Hz: chunks of 600 000, 600 000 and 300 000 samples.
  write_wav(track(interviewer_id), 1000, 1, 1'500'000);
  // Numbers the requests. The number goes into each reply's text and start, so the order of the
  // joined segments shows which chunk each one came from.
  int n = 0;
  backend.handle("POST", "/api/interview/transcribe-track", [&](const qbk::test::recorded_request&) {
    json seg = {{"speaker", "interviewer"}, {"text", "part " + std::to_string(n)}, {"start", 12.5 + n}};
    ++n;
    // The unknown field "extra" is there on purpose: the parser has to ignore it and not reject
    // the reply.
    return scripted_reply{200, json{{"segments", json::array({seg})}, {"extra", 1}}.dump()};
  });
  auto segs = qbk::interview_review::transcribe_interview_track(track(interviewer_id), "interviewer", who);
  ASSERT_TRUE(segs) << segs.error().message;

  auto reqs = backend.requests_to("/api/interview/transcribe-track");
  ASSERT_EQ(reqs.size(), 3u);
  // X-Offset is in seconds, not samples: the second chunk begins at sample 600 000, which at 1000
  // Hz is 600.
  const std::vector<std::string> offsets = {"0", "600", "1200"};
  const std::vector<std::size_t> samples = {600'000, 600'000, 300'000};
  for (std::size_t k = 0; k < reqs.size(); ++k) {
    SCOPED_TRACE(k);
    // The order is part of the expectation, and it differs from the analysis request, where
    // X-Interview-Session comes before X-Email.
    EXPECT_EQ(own_headers(reqs[k]), (std::vector<std::string>{"X-Email", "X-Token", "X-Interview-Session",
                                                                 "X-Speaker", "X-Offset", "Content-Type"}));
    EXPECT_EQ(reqs[k].header("X-Offset"), offsets[k]);
    EXPECT_EQ(reqs[k].header("X-Speaker"), "interviewer");
    EXPECT_EQ(reqs[k].header("X-Interview-Session"), "sess-9");
    EXPECT_EQ(reqs[k].header("Content-Type"), "audio/wav");
    // Each body has to parse as a complete WAV with its own header, not as a slice of the original
    // file. The span only views the body, which `reqs` keeps alive.
    auto wav = qbk::audio::parse_wav_16(std::span(reinterpret_cast<const std::uint8_t*>(reqs[k].body.data()),
                                                  reqs[k].body.size()));
    ASSERT_TRUE(wav) << wav.error().message;
    EXPECT_EQ(wav->spec.sample_rate, 1000u);
    EXPECT_EQ(wav->spec.channels, 1u);
    EXPECT_EQ(wav->samples.size(), samples[k]);
  }
  // The backend's starts are kept as they are, chunk after chunk.
  ASSERT_EQ(segs->size(), 3u);
  EXPECT_EQ((*segs)[2].text, "part 2");
  // The third chunk's reply said 12.5 + 2 = 14.5. Adding the chunk's offset on this side would
  // give 1214.5.
  EXPECT_DOUBLE_EQ((*segs)[2].start, 14.5);
}

TEST_F(SessionAnalysisTest, StereoTrackIsMixedDownBeforeUpload) {
  auto w = qbk::audio::wav_file_writer::create(track(candidate_id), {2, 8000, 16, qbk::audio::sample_format::integer});
  ASSERT_TRUE(w);
  // Three stereo frames: (3, 4), (-3, -4) and (100, 201). They average to 3, -3 and 301 / 2 = 150
  // after truncation, while the rate stays at 8000.
  for (std::int16_t v : {3, 4, -3, -4, 100, 201}) ASSERT_TRUE(w->write_sample(v));
  ASSERT_TRUE(w->finalize());
  backend.script("POST", "/api/interview/transcribe-track", {{200, R"({"segments":[]})"}});
  auto segs = qbk::interview_review::transcribe_interview_track(track(candidate_id), "candidate", who);
  ASSERT_TRUE(segs) << segs.error().message;
  auto reqs = backend.requests_to("/api/interview/transcribe-track");
  ASSERT_EQ(reqs.size(), 1u);
  auto wav = qbk::audio::parse_wav_16(std::span(reinterpret_cast<const std::uint8_t*>(reqs[0].body.data()),
                                                reqs[0].body.size()));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->spec.sample_rate, 8000u);
  EXPECT_EQ(wav->samples, (std::vector<std::int16_t>{3, -3, 150}));
}

TEST_F(SessionAnalysisTest, BothTracksAreMergedByStartAndTheAnalysisPassesThrough) {
  write_wav(track(interviewer_id), 16000, 1, 1600);
  write_wav(track(candidate_id), 16000, 1, 1600);
  // Answers by speaker and not by arrival, so the test doesn't depend on which track is uploaded
  // first. The candidate's segments come out of order (5.0 before 1.25), so joining the two lists
  // without a sort would fail.
  backend.handle("POST", "/api/interview/transcribe-track", [](const qbk::test::recorded_request& r) {
    if (r.header("X-Speaker") == "interviewer") {
      return scripted_reply{200, R"({"segments":[{"speaker":"interviewer","text":"i1","start":5.0},
                                                 {"speaker":"interviewer","text":"i2","start":700}]})"};
    }
    return scripted_reply{200, R"({"segments":[{"speaker":"candidate","text":"c1","start":5.0},
                                               {"speaker":"candidate","text":"c0","start":1.25}]})"};
  });
  // The fields are filled by position: interviewer path, candidate path, role, job description,
  // about me, resume, mode. Most are plain strings, so a swap compiles; here the exact body below
  // would show it.
  qbk::interview_review::session_request req{track(interviewer_id), track(candidate_id), "Engineer", "Build things",
                                             "About me", "Resume text", "manager"};
  auto result = qbk::interview_review::analyze_interview_session(req, who);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, json::parse(R"({"score":7,"notes":["a"]})"));

  auto posts = backend.requests_to("/api/interview/analyze");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(own_headers(posts[0]),
            (std::vector<std::string>{"X-Interview-Session", "X-Email", "X-Token", "Content-Type"}));
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  // Compared byte for byte. The keys are in alphabetical order, as nlohmann's default object type
  // stores them. At the tie on 5.0 the interviewer's segment goes first, and the start sent as the
  // integer 700 goes out as 700.0.
  EXPECT_EQ(posts[0].body,
            R"({"about_me":"About me","job_description":"Build things","mode":"manager","resume":"Resume text",)"
            R"("role":"Engineer","segments":[{"speaker":"candidate","start":1.25,"text":"c0"},)"
            R"({"speaker":"interviewer","start":5.0,"text":"i1"},{"speaker":"candidate","start":5.0,"text":"c1"},)"
            R"({"speaker":"interviewer","start":700.0,"text":"i2"}]})");
}

// An interview's audio is there for its review alone: once the review is
// done, whatever its outcome, the capture's files go; a meeting's track
// named in a review stays.
TEST_F(SessionAnalysisTest, TheReviewRemovesTheInterviewsTracksWhateverItsOutcome) {
  const std::string id = interviewer_id;
  // Scripted once, yet it has to answer the uploads of every round and of the meeting review after
  // the loop.
  backend.script("POST", "/api/interview/transcribe-track", {{200, R"({"segments":[]})"}});
  struct row {
    const char* what;
    bool analysis_ok;
    bool candidate_only;
  };
  for (const row& r : {row{"analysed", true, false}, row{"analysis failed", false, false},
                       row{"only the microphone track named", true, true}}) {
    // The files are written afresh in each round because the round before is expected to have
    // removed them.
    write_wav(track(id), 16000, 1, 1600);
    write_wav(track("candidate-" + id), 16000, 1, 1600);
    write_wav(track("mix-" + id), 16000, 2, 1600);
    // This marker is what makes the capture an interview's. The temporary stream closes at the end
    // of the statement, so the file is complete before the review starts.
    std::ofstream(dir / (id + ".interview")) << "sess-9\n";
    backend.script("POST", "/api/interview/analyze",
                   {r.analysis_ok ? scripted_reply{200, R"({"score":7})"} : scripted_reply{500, R"({"error":"x"})"}});
    // In the last row only the candidate's track is named, yet the interviewer's file must go too,
    // so the capture has to be worked out from the candidate's file name. No row names the mix,
    // which must go as well.
    qbk::interview_review::session_request req{r.candidate_only ? "" : track(id), track("candidate-" + id), "r", "j",
                                               "a", "c", "m"};
    auto result = qbk::interview_review::analyze_interview_session(req, who);
    EXPECT_EQ(result.has_value(), r.analysis_ok) << r.what;
    for (const std::string& name : {id + ".wav", "candidate-" + id + ".wav", "mix-" + id + ".wav", id + ".interview"})
      EXPECT_FALSE(fs::exists(dir / name)) << r.what << ": " << name;
  }
  // A meeting's tracks (no interview marker) are only read.
  write_wav(track(id), 16000, 1, 1600);
  write_wav(track(candidate_id), 16000, 1, 1600);
  qbk::interview_review::session_request req{track(id), track(candidate_id), "r", "j", "a", "c", "m"};
  // This relies on the loop's last row having scripted a successful analysis. Reordering the rows
  // so that a failing one comes last would break it.
  ASSERT_TRUE(qbk::interview_review::analyze_interview_session(req, who));
  EXPECT_TRUE(fs::exists(track(id)));
  EXPECT_TRUE(fs::exists(track(candidate_id)));
}

TEST_F(SessionAnalysisTest, OnlyTheNamedTrackIsTranscribed) {
  write_wav(track(candidate_id), 16000, 1, 1600);
  backend.script("POST", "/api/interview/transcribe-track", {{200, R"({"segments":[]})"}});
  qbk::interview_review::session_request req{"", track(candidate_id), "r", "j", "a", "c", "m"};
  ASSERT_TRUE(qbk::interview_review::analyze_interview_session(req, who));
  auto reqs = backend.requests_to("/api/interview/transcribe-track");
  // An empty path means that side is left out: there is one upload and no error for the missing
  // interviewer.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Speaker"), "candidate");
}

TEST_F(SessionAnalysisTest, PathsOutsideTheMeetingsFolderAreRefusedBeforeAnythingIsRead) {
  // A real track outside the folder, reached by climbing out or through a link.
  const fs::path outside = home.root() / (std::string(interviewer_id) + ".wav");
  write_wav(outside, 16000, 1, 1600);
  // The link lies in the right folder under a valid track name, so it is found out only when the
  // path is resolved.
  fs::create_symlink(outside, dir / (std::string(candidate_id) + ".wav"));
  write_wav(dir / "notes.txt", 16000, 1, 16);
  struct row {
    std::string path;
    std::string want;
  };
  // The texts show the order of the checks. "/etc/passwd" has both a wrong name and a wrong place
  // and gets the name's error, so the name is judged first, then the folder, then where a link
  // leads.
  const std::vector<row> rows = {
      {(dir / ".." / (std::string(interviewer_id) + ".wav")).string(), "Unexpected meeting audio path"},
      {(dir / (std::string(candidate_id) + ".wav")).string(), "Audio path resolves outside the meetings directory"},
      {(dir / "notes.txt").string(), "Invalid meeting audio path"},
      {outside.string(), "Unexpected meeting audio path"},
      {"/etc/passwd", "Invalid meeting audio path"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    for (bool as_candidate : {false, true}) {
      qbk::interview_review::session_request req;
      (as_candidate ? req.candidate_wav_path : req.interviewer_wav_path) = r.path;
      auto result = qbk::interview_review::analyze_interview_session(req, who);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, r.want);
    }
  }
  // A good first track is not read either when the second is refused.
  write_wav(track(interviewer_id), 16000, 1, 1600);
  // rows[1] is the link. The empty request log below shows that both paths are checked before the
  // first track is uploaded.
  qbk::interview_review::session_request req{track(interviewer_id), rows[1].path, "", "", "", "", ""};
  EXPECT_FALSE(qbk::interview_review::analyze_interview_session(req, who));
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(SessionAnalysisTest, FailuresEndTheCommandWithTheirTexts) {
  write_wav(track(interviewer_id), 16000, 1, 1600);
  // 700 s at 1000 Hz splits into 600 s and 100 s, which the row failing on the candidate's second
  // chunk needs.
  write_wav(track(candidate_id), 1000, 1, 1000 * 700);  // two chunks
  struct row {
    const char* name;
    std::vector<scripted_reply> interviewer, candidate, analysis;
    std::string want;  // exact, or the start when it ends with "*"
  };
  const std::string ok_segments = R"({"segments":[]})";
  const std::vector<row> rows = {
      {"422 with an error text", {{200, ok_segments}}, {{200, ok_segments}},
       {{422, R"({"error":"too short"})"}}, "analysis error 422 Unprocessable Entity: too short"},
      {"500 without an error text", {{200, ok_segments}}, {{200, ok_segments}}, {{500, R"({"detail":1})"}},
       "analysis error 500 Internal Server Error: unknown error"},
      {"500 with an HTML page", {{200, ok_segments}}, {{200, ok_segments}},
       {{500, "<html>Bad gateway</html>", "text/html"}}, "analysis parse error: *"},
      {"401 on the analysis", {{200, ok_segments}}, {{200, ok_segments}}, {{401, "{}"}}, "session-expired"},
      {"401 on the candidate's second chunk", {{200, ok_segments}}, {{200, ok_segments}, {401, "{}"}},
       {{200, "{}"}}, "session-expired"},
      {"503 on a chunk", {{503, "{}"}}, {{200, ok_segments}}, {{200, "{}"}},
       "transcribe-track error: 503 Service Unavailable"},
      {"reply without segments", {{200, R"({"segs":[]})"}}, {{200, ok_segments}}, {{200, "{}"}},
       "transcribe-track parse error: missing field `segments`*"},
      {"segment without start", {{200, R"({"segments":[{"speaker":"a","text":"b"}]})"}}, {{200, ok_segments}},
       {{200, "{}"}}, "transcribe-track parse error: missing field `start`*"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    backend.clear_requests();
    auto interviewer = r.interviewer;
    auto candidate = r.candidate;
    // The handler holds references to these counters and to the reply lists of this round, so it
    // must not be called once the round is over; the next round installs a new one.
    std::size_t ni = 0, nc = 0;
    backend.handle("POST", "/api/interview/transcribe-track", [&](const qbk::test::recorded_request& q) {
      // Once a list runs out, its last reply is repeated, so one entry serves both candidate
      // chunks while {200, 401} fails on the second. The lists must not be empty, as size() - 1
      // would then wrap around.
      if (q.header("X-Speaker") == "interviewer") return interviewer[std::min(ni++, interviewer.size() - 1)];
      return candidate[std::min(nc++, candidate.size() - 1)];
    });
    backend.script("POST", "/api/interview/analyze", r.analysis);
    qbk::interview_review::session_request req{track(interviewer_id), track(candidate_id), "", "", "", "", ""};
    auto result = qbk::interview_review::analyze_interview_session(req, who);
    ASSERT_FALSE(result);
    if (r.want.ends_with("*")) {
      EXPECT_TRUE(result.error().message.starts_with(r.want.substr(0, r.want.size() - 1))) << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, r.want);
    }
  }
  // Nothing listening: the request itself fails.
  fake_backend gone;
  qbk::interview_review::caller nowhere = who;
  // The address is taken from a server that is really running and is then stopped, so the
  // connection fails without guessing at a free port.
  nowhere.backend_url = gone.base_url();
  gone.stop();
  qbk::interview_review::session_request req{track(interviewer_id), "", "", "", "", "", ""};
  auto result = qbk::interview_review::analyze_interview_session(req, nowhere);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("transcribe-track request failed: ")) << result.error().message;
}

// A pipe planted under a track's name used to hold the worker in the open
// for good, waiting for a writer.
TEST_F(SessionAnalysisTest, APipeUnderATrackNameFailsAtOnce) {
  ASSERT_EQ(::mkfifo(track(candidate_id).c_str(), 0600), 0);
  qbk::interview_review::session_request req{"", track(candidate_id), "", "", "", "", ""};
  // Runs on another thread so that a blocked open shows up as a timeout here and doesn't hang the
  // whole test program.
  auto running = std::async(std::launch::async, [&] { return qbk::interview_review::analyze_interview_session(req, who); });
  if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the analysis waits on the pipe";
    // On a pipe, a non-blocking open for writing succeeds only if a reader is there. It releases
    // the blocked reader, and closing it again gives that reader an end of file. With no reader
    // the open fails at once, hence the check on `writer`.
    const int writer = ::open(track(candidate_id).c_str(), O_WRONLY | O_NONBLOCK);  // lets the open go
    if (writer >= 0) ::close(writer);
    // The worker uses `req` and the fixture by reference, so it has to finish before the test
    // returns.
    running.wait();
    return;
  }
  auto result = running.get();
  ASSERT_FALSE(result);
  // The pipe's name and place are valid, so the path checks let it through and the refusal comes
  // from the opening step.
  EXPECT_EQ(result.error().message, "Failed to open " + track(candidate_id) + ": not a regular file");
  EXPECT_TRUE(backend.requests_to("/api/interview/transcribe-track").empty());
}

TEST_F(SessionAnalysisTest, BlankPathsFailBeforeAnyFileIsOpened) {
  // Spaces and a tab count as missing, just like an empty path. One missing side is allowed, as
  // OnlyTheNamedTrackIsTranscribed shows; with both missing there is nothing to review.
  qbk::interview_review::session_request req{"  ", "\t", "", "", "", "", ""};
  auto result = qbk::interview_review::analyze_interview_session(req, who);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Missing interview audio paths");
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
