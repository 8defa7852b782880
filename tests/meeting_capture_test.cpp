// The pure parts of meeting capture: the live sample buffer and its readers,
// the track merge, the session microphone's conversion and kept errors, and
// the repair of tracks a crash left unfinished. The capture itself runs on
// the sound server in meeting_capture_desktop_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "meeting/live_samples.hpp"
#include "meeting/track_merge.hpp"
#include "meeting/mic_track.hpp"
#include "support/scoped_data_home.hpp"
#include "support/small_disk.hpp"

namespace fs = std::filesystem;
using namespace qbk;
using audio::sample_format;
using audio::wav_spec;

namespace {

// A WAV file with any header (floats and widths the writer refuses) and raw data.
void write_raw_wav(const fs::path& p, const wav_spec& spec, const std::vector<std::uint8_t>& data) {
  auto bytes = audio::wav_header(spec, static_cast<std::uint32_t>(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_track(const fs::path& p, const std::vector<std::int16_t>& samples) {
  auto w = audio::wav_file_writer::create(p, wav_spec{});
  ASSERT_TRUE(w) << w.error().message;
  for (auto s : samples) ASSERT_TRUE(w->write_sample(s));
  ASSERT_TRUE(w->finalize());
}

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::int16_t> ramp(int n, int base) {
  std::vector<std::int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::int16_t>(base + i));
  return v;
}

// ---- the live sample buffer ----

using meeting::live_sample_buffer;
using meeting::live_sample_reader;

// Samples 0, 1, 2, ... appended in packets; each reader's reads collected.
struct buffer_run {
  std::shared_ptr<live_sample_buffer> buffer;
  std::int16_t next = 0;
  void append(std::size_t n) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(next++);
    buffer->append(v);
  }
};

std::vector<std::int16_t> counting(std::int16_t from, std::int16_t to) {
  std::vector<std::int16_t> v;
  for (std::int16_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

// The buffer holds exactly what its slowest reader has not read; each reader
// gets every sample once, in order, however fast it reads.
TEST(LiveSampleBuffer, TwoReadersAtTheirOwnSpeedsEachGetEverySampleAndOnlyTheUnreadAreHeld) {
  buffer_run run{std::make_shared<live_sample_buffer>()};
  auto fast = run.buffer->open_reader();
  auto slow = run.buffer->open_reader();
  std::vector<std::int16_t> fast_got, slow_got;
  for (int packet = 1; packet <= 30; ++packet) {
    run.append(160);
    EXPECT_EQ(fast.read(fast_got), 0u);
    if (packet % 7 == 0) {
      EXPECT_EQ(slow.read(slow_got), 0u);
    }
    ASSERT_EQ(run.buffer->oldest(), std::min(fast.position(), slow.position())) << "packet " << packet;
  }
  EXPECT_EQ(run.buffer->end(), 4800u);
  EXPECT_EQ(run.buffer->oldest(), slow.position());
  EXPECT_EQ(slow.read(slow_got), 0u);
  EXPECT_EQ(fast_got, counting(0, 4800));
  EXPECT_EQ(slow_got, counting(0, 4800));
  EXPECT_EQ(run.buffer->oldest(), run.buffer->end()) << "everything read is let go";
}

// A reader opened after the start begins at the newest samples the buffer
// keeps for late readers; with no reader open, only those are held.
TEST(LiveSampleBuffer, AReaderThatJoinsLateStartsAtTheNewestKeptSamples) {
  struct row {
    const char* name;
    std::size_t keep_recent, appended;
    std::uint64_t starts_at;
  };
  for (const row& r : {row{"fewer appended than kept", 500, 300, 0}, row{"more appended than kept", 500, 1300, 800},
                       row{"nothing kept", 0, 1300, 1300}}) {
    SCOPED_TRACE(r.name);
    buffer_run run{std::make_shared<live_sample_buffer>(r.keep_recent)};
    run.append(r.appended);
    EXPECT_EQ(run.buffer->oldest(), r.starts_at) << "held without a reader";
    auto late = run.buffer->open_reader();
    EXPECT_EQ(late.position(), r.starts_at);
    run.append(100);
    std::vector<std::int16_t> got;
    EXPECT_EQ(late.read(got), 0u);
    EXPECT_EQ(got, counting(static_cast<std::int16_t>(r.starts_at), static_cast<std::int16_t>(r.appended + 100)));
  }
}

// A reader that falls max_held behind loses its oldest unread samples and is
// told how many, rather than the buffer growing; a reader that keeps up
// loses nothing.
TEST(LiveSampleBuffer, AReaderFarBehindLosesTheOldestSamplesWithACount) {
  buffer_run run{std::make_shared<live_sample_buffer>(0, 1000)};
  auto behind = run.buffer->open_reader();
  auto keeping_up = run.buffer->open_reader();
  std::vector<std::int16_t> got, kept;
  for (int packet = 0; packet < 25; ++packet) {
    run.append(100);
    EXPECT_EQ(keeping_up.read(kept), 0u);
    ASSERT_LE(run.buffer->end() - run.buffer->oldest(), 1000u) << "packet " << packet;
  }
  EXPECT_EQ(behind.read(got), 1500u);
  EXPECT_EQ(got, counting(1500, 2500));
  EXPECT_EQ(behind.position(), 2500u);
  EXPECT_EQ(kept, counting(0, 2500));
  run.append(10);
  got.clear();
  EXPECT_EQ(behind.read(got), 0u) << "the count is given once";
  EXPECT_EQ(got, counting(2500, 2510));
}

TEST(LiveSampleBuffer, ClosingAReaderLetsGoOfWhatOnlyItHadNotRead) {
  buffer_run run{std::make_shared<live_sample_buffer>()};
  auto reading = run.buffer->open_reader();
  auto idle = std::make_unique<live_sample_reader>(run.buffer->open_reader());
  run.append(4000);
  std::vector<std::int16_t> got;
  reading.read(got);
  EXPECT_EQ(run.buffer->oldest(), 0u);
  // A reader moved elsewhere is still the same reader.
  live_sample_reader moved = std::move(*idle);
  idle.reset();
  EXPECT_EQ(run.buffer->oldest(), 0u);
  { live_sample_reader gone = std::move(moved); }
  EXPECT_EQ(run.buffer->oldest(), 4000u) << "at once, not at the next append";
}

// What a forced answer takes: the newest samples, as many as are held.
TEST(LiveSampleBuffer, TheNewestSamplesAreThoseKeptForLookingBack) {
  buffer_run run{std::make_shared<live_sample_buffer>(10)};
  run.append(25);
  std::vector<std::int16_t> newest;
  run.buffer->copy_newest(4, newest);
  EXPECT_EQ(newest, counting(21, 25));
  newest.clear();
  run.buffer->copy_newest(100, newest);
  EXPECT_EQ(newest, counting(15, 25));
}

class MeetingMerge : public ::testing::Test {
 protected:
  test::temp_dir dir;
  fs::path sys = dir.path() / "11111111-1111-4111-8111-111111111111.wav";
  fs::path mic = dir.path() / "candidate-22222222-2222-4222-8222-222222222222.wav";
  fs::path out = dir.path() / "mix-11111111-1111-4111-8111-111111111111.wav";
};

TEST_F(MeetingMerge, InterleavesMicThenSystemAndPadsTheShorterTrack) {
  struct row {
    const char* name;
    int sys_n, mic_n;
  };
  for (const row& r : {row{"system longer", 10, 4}, row{"microphone longer", 3, 7}, row{"equal", 5, 5},
                       row{"both empty", 0, 0}, row{"microphone empty", 4, 0}}) {
    SCOPED_TRACE(r.name);
    const auto s = ramp(r.sys_n, 1000), m = ramp(r.mic_n, -2000);
    write_track(sys, s);
    write_track(mic, m);
    auto merged = meeting::merge_meeting_tracks(sys, mic, out);
    ASSERT_TRUE(merged) << merged.error().message;
    auto parsed = audio::parse_wav_16(file_bytes(out));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->spec, (wav_spec{2, 16000, 16, sample_format::integer}));
    const std::size_t frames = static_cast<std::size_t>(std::max(r.sys_n, r.mic_n));
    ASSERT_EQ(parsed->samples.size(), 2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      EXPECT_EQ(parsed->samples[2 * i], i < m.size() ? m[i] : 0) << "frame " << i << " channel 0";
      EXPECT_EQ(parsed->samples[2 * i + 1], i < s.size() ? s[i] : 0) << "frame " << i << " channel 1";
    }
  }
}

TEST_F(MeetingMerge, OverwritesAnEarlierMixAndNeverTouchesTheTracks) {
  write_track(sys, ramp(6, 1));
  write_track(mic, ramp(2, 100));
  std::ofstream(out) << std::string(5000, 'x');
  const auto sys_before = file_bytes(sys), mic_before = file_bytes(mic);
  ASSERT_TRUE(meeting::merge_meeting_tracks(sys, mic, out));
  EXPECT_EQ(fs::file_size(out), 44u + 6 * 4);
  EXPECT_EQ(file_bytes(sys), sys_before);
  EXPECT_EQ(file_bytes(mic), mic_before);
}

// A second name planted under the mix's (a hard link to a file elsewhere)
// is replaced, never written through; a merge that fails leaves the earlier
// mix as it was.
TEST_F(MeetingMerge, ReplacesWhatIsUnderItsNameNeverWritingThroughIt) {
  write_track(sys, ramp(6, 1));
  write_track(mic, ramp(2, 100));
  const fs::path elsewhere = dir.path() / "elsewhere" / "keep.txt";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << "mine";
  fs::create_hard_link(elsewhere, out);
  ASSERT_TRUE(meeting::merge_meeting_tracks(sys, mic, out));
  EXPECT_EQ(file_bytes(elsewhere), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(fs::hard_link_count(out), 1u);
  EXPECT_EQ(fs::file_size(out), 44u + 6 * 4);

  const auto mix_before = file_bytes(out);
  auto cut = audio::wav_header(wav_spec{}, 20);
  cut.insert(cut.end(), {1, 0, 2, 0});
  std::ofstream(mic, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  ASSERT_FALSE(meeting::merge_meeting_tracks(sys, mic, out));
  EXPECT_EQ(file_bytes(out), mix_before);
}

TEST_F(MeetingMerge, RefusesTracksThatAreNot16kMonoPcmWithoutCreatingOutput) {
  const wav_spec mono{};
  struct row {
    const char* name;
    wav_spec sys_spec, mic_spec;
    const char* text;
  };
  const row rows[] = {
      {"stereo microphone", {2, 16000, 16}, {2, 16000, 16}, meeting::k_tracks_not_16k_mono},
      {"44.1 kHz microphone", {1, 44100, 16}, {1, 44100, 16}, meeting::k_tracks_not_16k_mono},
      {"24-bit microphone", {1, 16000, 24}, {1, 16000, 24}, meeting::k_tracks_not_16k_mono},
      {"system rate differs", {1, 48000, 16}, mono, meeting::k_tracks_not_16k_mono},
      {"system width differs", {1, 16000, 8}, mono, meeting::k_tracks_not_16k_mono},
      {"system channels differ", {2, 16000, 16}, mono, meeting::k_tracks_not_16k_mono},
      {"system format differs", {1, 16000, 32, sample_format::floating}, mono, meeting::k_tracks_not_16k_mono},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(out);
    write_raw_wav(sys, r.sys_spec, std::vector<std::uint8_t>(r.sys_spec.channels * r.sys_spec.bits_per_sample / 8 * 4, 0));
    write_raw_wav(mic, r.mic_spec, std::vector<std::uint8_t>(r.mic_spec.channels * r.mic_spec.bits_per_sample / 8 * 4, 0));
    auto merged = meeting::merge_meeting_tracks(sys, mic, out);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message, r.text);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(MeetingMerge, ReaderFailuresComeThroughUnchanged) {
  write_track(sys, ramp(4, 0));
  // A missing microphone track: the system's text, no output.
  auto missing = meeting::merge_meeting_tracks(sys, mic, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_FALSE(fs::exists(out));
  // Not a WAV file at all.
  std::ofstream(mic) << "not a wave file";
  auto junk = meeting::merge_meeting_tracks(sys, mic, out);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message, "Ill-formed WAVE file: no RIFF tag found");
  // A data chunk that promises more than the file holds ends the merge with
  // the reader's text; the mix is replaced only once it is whole, so nothing
  // (no partly written mix, no temporary file) is left behind.
  auto cut = audio::wav_header(wav_spec{}, 20);
  cut.insert(cut.end(), {1, 0, 2, 0});
  std::ofstream(mic, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  auto cut_short = meeting::merge_meeting_tracks(sys, mic, out);
  ASSERT_FALSE(cut_short);
  EXPECT_EQ(cut_short.error().message, "Ill-formed WAVE file: data chunk is cut short");
  EXPECT_FALSE(fs::exists(out));
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// ---- session microphone conversion ----

TEST(SessionMicWriter, ResamplesWithACarriedPositionAndCountsSamples) {
  test::temp_dir dir;
  struct row {
    const char* name;
    std::uint32_t rate;
    std::size_t block;
    std::size_t blocks;
    std::size_t expect;
  };
  for (const row& r : {row{"48 kHz in 480-frame blocks", 48000, 480, 100, 16000},
                       row{"44.1 kHz in 441-frame blocks", 44100, 441, 100, 16000},
                       row{"16 kHz", 16000, 160, 100, 16000}}) {
    SCOPED_TRACE(r.name);
    meeting::mic_writer w;
    w.sample_rate = r.rate;
    w.resampler = audio::carried_resampler(r.rate);
    auto file = audio::wav_file_writer::create(dir.path() / "t.wav", wav_spec{});
    ASSERT_TRUE(file);
    w.writer.emplace(std::move(*file));
    std::vector<float> block(r.block, 0.25f);
    for (std::size_t i = 0; i < r.blocks; ++i) meeting::write_samples(block, w);
    EXPECT_NEAR(static_cast<double>(w.samples_written), static_cast<double>(r.expect), 1.0);
    EXPECT_EQ(w.writer->samples_written(), w.samples_written);
    EXPECT_FALSE(w.last_error);
  }
}

TEST(SessionMicWriter, KeepsTheLatestOfStreamAndWriteErrors) {
  meeting::mic_writer w;
  w.resampler = audio::carried_resampler(16000);
  meeting::keep_stream_error("Connection terminated", platform::input_loss::sound_server, w);
  ASSERT_TRUE(w.last_error);
  EXPECT_EQ(*w.last_error,
            "The sound server stopped, so nothing more can be recorded. Start it again, then retry: Connection terminated");
  meeting::keep_stream_error("Entity killed", platform::input_loss::device, w);
  EXPECT_EQ(*w.last_error, "Microphone disconnected or permission was revoked. Check Settings and retry: Entity killed");
  // A write the system refuses (here the file size limit, as a full disk
  // would): the writer fails once its buffer is written out.
  test::temp_dir dir;
  auto file = audio::wav_file_writer::create(dir.path() / "candidate.wav", wav_spec{});
  ASSERT_TRUE(file) << file.error().message;
  w.writer.emplace(std::move(*file));
  std::vector<float> block(50000, 0.5f);
  {
    test::scoped_file_size_limit limit(44 + 1000);
    meeting::write_samples(block, w);
  }
  ASSERT_TRUE(w.last_error);
  EXPECT_EQ(*w.last_error, "Microphone recording could not be saved: File too large");
  // The rest of that block was dropped: the count stops at the failed sample.
  EXPECT_LT(w.samples_written, block.size());
  meeting::keep_stream_error("gone", platform::input_loss::device, w);
  EXPECT_EQ(*w.last_error, "Microphone disconnected or permission was revoked. Check Settings and retry: gone");
  w.writer.reset();
}

TEST(SessionMicStatus, SucceedsAndStopFailsWhenNothingRecords) {
  meeting::session_mic mic;
  EXPECT_TRUE(mic.session_mic_status());
  auto stop = mic.stop_session_mic_recording();
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message, "No active session microphone recording");
  EXPECT_FALSE(mic.active().load());
}

// ---- tracks a crash left unfinished ----

TEST(TrackRepair, CompletesTheHeaderAndKeepsEveryDataByte) {
  test::temp_dir dir;
  const auto p = dir.path() / "t.wav";
  struct row {
    const char* name;
    std::size_t data_bytes;  // on disk after the 0-size header
    std::uint32_t expect;
  };
  for (const row& r : {row{"whole samples", 6400, 6400}, row{"a torn last sample", 6401, 6400}, row{"no data", 0, 0}}) {
    SCOPED_TRACE(r.name);
    std::vector<std::uint8_t> data(r.data_bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    auto bytes = audio::wav_header(wav_spec{}, 0);  // what a writer leaves before finalize
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    auto repaired = audio::repair_wav_header(p);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(*repaired, r.expect != 0);
    const auto after = file_bytes(p);
    ASSERT_EQ(after.size(), bytes.size()) << "no byte is removed";
    auto parsed = audio::parse_wav_16(std::vector<std::uint8_t>(after.begin(), after.begin() + 44 + r.expect));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->samples.size() * 2, r.expect);
    EXPECT_TRUE(std::equal(after.begin() + 44, after.end(), data.begin()));
    // A second pass finds nothing to do.
    auto again = audio::repair_wav_header(p);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
}

TEST(TrackRepair, LeavesFinishedFilesAndRefusesForeignFormats) {
  test::temp_dir dir;
  const auto p = dir.path() / "t.wav";
  write_track(p, ramp(100, 5));
  const auto before = file_bytes(p);
  auto r = audio::repair_wav_header(p);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(file_bytes(p), before);

  write_raw_wav(p, wav_spec{1, 16000, 32, sample_format::floating}, std::vector<std::uint8_t>(8));
  auto f = audio::repair_wav_header(p);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, audio::wav_unsupported);
}

}  // namespace
