// The pure audio core: conversions, levels, the dictation chain, the meeting
// resampler and the WAV reader/writer. Expected values were worked out by hand
// (or, for the golden file, by an independent float32 reimplementation).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "audio/dsp.hpp"
#include "audio/wav.hpp"
#include "support/bounded_child.hpp"
#include "support/small_disk.hpp"

namespace fs = std::filesystem;
using namespace qbk::audio;
using namespace std::chrono_literals;

namespace {

fs::path temp_dir() {
  auto d = fs::temp_directory_path() / ("qbk-audio-test-" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- conversions and levels ----

TEST(AudioMono, MixesWholeFramesAndReportsTheBlockRms) {
  struct row {
    const char* name;
    std::vector<float> block;
    std::uint16_t channels;
    std::vector<float> mono;
    float level;
  };
  const row rows[] = {
      {"stereo (1,-1) cancels", {1.0f, -1.0f}, 2, {0.0f}, 0.0f},
      {"7 samples stereo: 3 frames, 7th dropped", {0.5f, 0.5f, 0.25f, 0.75f, -1.0f, 0.0f, 0.9f}, 2,
       {0.5f, 0.5f, -0.5f}, 0.5f},
      {"1 sample stereo: nothing", {0.7f}, 2, {}, 0.0f},
      {"full scale mono", {1.0f, -1.0f, 1.0f}, 1, {1.0f, -1.0f, 1.0f}, 1.0f},
      {"over full scale is capped", {2.0f, 2.0f}, 1, {2.0f, 2.0f}, 1.0f},
      {"zero channels counts as mono", {0.6f, 0.8f}, 0, {0.6f, 0.8f}, std::sqrt((0.36f + 0.64f) / 2)},
  };
  for (const auto& r : rows) {
    std::vector<float> out{9.0f};  // appended after what is there
    const float level = append_mono_f32(r.block, r.channels, out);
    std::vector<float> want{9.0f};
    want.insert(want.end(), r.mono.begin(), r.mono.end());
    EXPECT_EQ(out, want) << r.name;
    EXPECT_NEAR(level, r.level, 1e-6) << r.name;
  }
}

TEST(AudioMono, TheRunningLevelMatchesAMeasureOfTheWholeRecording) {
  std::vector<float> out;
  running_level total;
  const std::vector<float> a{0.5f, -0.25f, NAN, 0.0f}, b{-1.0f, 0.0f, 0.25f, 0.25f};
  append_mono_f32(a, 2, out, &total);
  append_mono_f32(b, 2, out, &total);
  const auto whole = measure(out);
  EXPECT_EQ(total.count, out.size());
  EXPECT_EQ(total.level().peak, 0.5f);  // the NaN frame is ignored by the peak
  EXPECT_EQ(whole.peak, total.level().peak);
  EXPECT_TRUE(std::isnan(total.level().rms) && std::isnan(whole.rms));
}

TEST(AudioMono, IntegerSamplesScaleBy32768) {
  std::vector<float> out;
  const std::int16_t i16[] = {-32768, 0, 16384, 32767};
  append_mono_i16(i16, 1, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
  out.clear();
  const std::uint16_t u16[] = {32768, 0, 65535};
  append_mono_u16(u16, 1, out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, -1.0f, 32767.0f / 32768.0f}));
}

// Thirty seconds of recording arrive as 1,500 blocks of 20 ms. Moving the samples
// on every block copies the whole recording each time, work that grows with
// its length until the capture callback no longer keeps up.
TEST(AudioMono, AppendingBlocksMovesTheSamplesOnlyLogarithmicallyOften) {
  const std::vector<std::int16_t> block(960 * 2, 1000);  // 20 ms of 48 kHz stereo
  for (const bool reserved : {false, true}) {
    std::vector<float> out;
    if (reserved) out.reserve(960 * 10 + 1);  // an odd start, as a reserve for a time limit gives
    int moves = 0;
    for (int i = 0; i < 1500; ++i) {
      const float* before = out.data();
      append_mono_i16(block, 2, out);
      moves += out.data() != before;
    }
    ASSERT_EQ(out.size(), 960u * 1500u);
    EXPECT_LE(moves, 20) << (reserved ? "after a reserve" : "from empty");
  }
}

TEST(AudioMono, MeterShowsLevelTimesThreePointThreeCapped) {
  EXPECT_FLOAT_EQ(meter_value(0.1f), 0.33f);
  EXPECT_EQ(meter_value(1.0f / 3.3f + 0.01f), 1.0f);
  EXPECT_EQ(meter_value(0.0f), 0.0f);
}

TEST(AudioPcm, ClampsScalesAndTruncatesTowardZero) {
  struct row {
    float in;
    std::int16_t out;
  };
  const row rows[] = {{1.2f, 32767},   {-1.2f, -32767}, {0.5f, 16383},   {-0.5f, -16383}, {1.0f, 32767},
                      {-1.0f, -32767}, {0.99999f, 32766}, {0.0f, 0},     {-0.00002f, 0},  {NAN, 0},
                      {INFINITY, 32767}, {-INFINITY, -32767}};
  for (const auto& r : rows) EXPECT_EQ(to_pcm16(r.in), r.out) << r.in;
}

TEST(AudioLevel, MeasuresPeakIgnoringNaNAndRmsInDouble) {
  const std::vector<float> x{0.5f, -0.75f, NAN, 0.0f};
  auto l = measure(std::vector<float>{0.5f, -0.75f, 0.25f, 0.0f});
  EXPECT_EQ(l.peak, 0.75f);
  EXPECT_FLOAT_EQ(l.rms, std::sqrt((0.25f + 0.5625f + 0.0625f) / 4));
  EXPECT_EQ(measure(x).peak, 0.75f);
  EXPECT_EQ(measure({}).peak, 0.0f);
  EXPECT_EQ(measure({}).rms, 0.0f);
}

// ---- dictation chain ----

TEST(AudioDcBlocker, PoleIsComputedInFloat) {
  // Bit patterns of 1 + (-502.65484619140625f / rate) evaluated in float.
  struct row {
    std::uint32_t rate;
    std::uint32_t bits;
  };
  for (const auto& r : {row{48000, 0x3f7d51b5}, row{44100, 0x3f7d1504}, row{16000, 0x3f77f520},
                        row{8000, 0x3f6fea40}}) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(dc_blocker_pole(r.rate)), r.bits) << r.rate;
  }
}

TEST(AudioDcBlocker, FollowsTheRecurrenceFromAZeroFirstOutput) {
  // y0 = 0; y1 = R*0 + 0 = 0; y2 = 0 + 0.5 = 0.5; y3 = R*0.5 + (-1.25).
  std::vector<float> x{0.5f, 0.5f, 1.0f, -0.25f};
  remove_dc(x, 48000);
  EXPECT_EQ(x, (std::vector<float>{0.0f, 0.0f, 0.5f, -0.755236029624939f}));
  std::vector<float> dc(1000, 0.3f);
  remove_dc(dc, 48000);
  EXPECT_EQ(measure(dc).peak, 0.0f);
}

TEST(AudioResample, InterpolatesLinearlyTo16k) {
  std::vector<float> ramp;
  for (int i = 0; i < 10; ++i) ramp.push_back(static_cast<float>(i));
  EXPECT_EQ(resample_to_16k(ramp, 48000), (std::vector<float>{0.0f, 3.0f, 6.0f}));
  EXPECT_EQ(resample_to_16k(std::vector<float>(100, 0.0f), 44100).size(), 36u);
  // 8 kHz doubles: halfway points are interpolated, the last one repeats.
  EXPECT_EQ(resample_to_16k(std::vector<float>{0.0f, 1.0f}, 8000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  EXPECT_TRUE(resample_to_16k({}, 48000).empty());
}

TEST(AudioDictationWav, RefusesSilenceAndEmptyRecordings) {
  for (auto samples : {std::vector<float>{}, std::vector<float>(480, 0.0f)}) {
    auto r = prepare_dictation_wav(samples, 48000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no-signal");
  }
}

TEST(AudioDictationWav, LengthsFollowTheRateAndTheQuarterSecondTail) {
  struct row {
    std::uint32_t rate;
    std::size_t n;
    std::size_t samples;
  };
  for (const auto& r : {row{16000, 1000, 5000}, row{48000, 1000, 333 + 4000}, row{44100, 441, 160 + 4000},
                        row{48000, 1, 4000}}) {
    std::vector<float> x(r.n, 0.0f);
    x[0] = 0.25f;  // one non-zero sample is enough
    auto wav = prepare_dictation_wav(x, r.rate);
    ASSERT_TRUE(wav) << r.rate;
    ASSERT_EQ(wav->size(), 44 + 2 * r.samples) << r.rate;
    auto parsed = parse_wav_16(*wav);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->spec, (wav_spec{1, 16000, 16, sample_format::integer}));
    EXPECT_EQ(parsed->samples.size(), r.samples);
  }
}

TEST(AudioDictationWav, MatchesTheGoldenFile) {
  // 441 samples at 44.1 kHz of a DC-shifted sawtooth with two overload spikes;
  // the golden file came from a separate float32 model of the same chain.
  std::vector<float> x;
  for (int i = 0; i < 441; ++i) x.push_back(static_cast<float>(0.2 + ((i * 37) % 200 - 100) / 160.0));
  x[100] = 1.5f;
  x[200] = -1.5f;
  auto wav = prepare_dictation_wav(x, 44100);
  ASSERT_TRUE(wav);
  EXPECT_EQ(*wav, read_file(fs::path(QBK_SOURCE_DIR) / "tests/data/audio/dictation_golden.wav"));
}

TEST(AudioDictationWav, HeaderFieldsAreExact) {
  const std::int16_t s[] = {1, -2};
  auto bytes = encode_wav_16k_mono(s);
  const std::vector<std::uint8_t> want{'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                       16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
                                       2,   0,   16,  0,   'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 0, 0xfe, 0xff};
  EXPECT_EQ(bytes, want);
}

// ---- meeting conversions ----

TEST(AudioLoopback, TakesTheFirstChannelOfWholeFrames) {
  auto le = [](std::initializer_list<std::uint32_t> words, int width) {
    std::vector<std::uint8_t> b;
    for (auto w : words)
      for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return b;
  };
  // 16-bit stereo, 2.5 frames: /32767, second channel dropped.
  auto b16 = le({32767, 1, 0x8000 /* -32768 */, 1}, 2);
  b16.push_back(0x11);
  b16.push_back(0x22);
  EXPECT_EQ(loopback_bytes_to_mono(b16, 2, packet_kind::integer, 4),
            (std::vector<float>{1.0f, -32768.0f / 32767.0f}));
  // 24-bit mono: sign-extended, /8388607.
  EXPECT_EQ(loopback_bytes_to_mono(le({0x7fffff, 0x800000, 0xffffff}, 3), 1, packet_kind::integer, 3),
            (std::vector<float>{1.0f, -8388608.0f / 8388607.0f, -1.0f / 8388607.0f}));
  // 32-bit: * 2^-31.
  EXPECT_EQ(loopback_bytes_to_mono(le({0x40000000, 0x80000000}, 4), 1, packet_kind::integer, 4),
            (std::vector<float>{0.5f, -1.0f}));
  // 8-bit integer gives nothing.
  EXPECT_TRUE(loopback_bytes_to_mono(std::vector<std::uint8_t>{1, 2, 3, 4}, 1, packet_kind::integer, 1).empty());
  // Float stereo.
  auto fl = le({std::bit_cast<std::uint32_t>(0.25f), std::bit_cast<std::uint32_t>(-9.0f),
                std::bit_cast<std::uint32_t>(-0.5f), std::bit_cast<std::uint32_t>(9.0f)},
               4);
  EXPECT_EQ(loopback_bytes_to_mono(fl, 2, packet_kind::floating, 8), (std::vector<float>{0.25f, -0.5f}));
}

TEST(AudioLoopback, SessionMicFirstChannelKeepsPartialLastFrame) {
  const std::int16_t i16[] = {32767, 5, -32767, 5, 100};
  EXPECT_EQ(first_channel_i16(i16, 2), (std::vector<float>{1.0f, -1.0f, 100.0f / 32767.0f}));
  const std::uint16_t u16[] = {0, 32768, 65535};
  EXPECT_EQ(first_channel_u16(u16, 1), (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
  // What the files get: I16 -32768 -> -1.0000305 -> -32767; U16 65535 -> 32766.
  const std::int16_t lowest[] = {-32768};
  EXPECT_EQ(to_pcm16(first_channel_i16(lowest, 1)[0]), -32767);
  EXPECT_EQ(to_pcm16(first_channel_u16(u16, 1)[2]), 32766);
}

TEST(AudioLoopback, PacketLevelIsFloatRmsCapped) {
  EXPECT_FLOAT_EQ(packet_level_f32(std::vector<float>{0.5f, -0.5f}), 0.5f);
  EXPECT_EQ(packet_level_f32(std::vector<float>{3.0f}), 1.0f);
  EXPECT_EQ(packet_level_f32({}), 0.0f);
}

TEST(AudioCarriedResampler, KeepsSixteenThousandPerSecondAcrossPackets) {
  struct row {
    std::uint32_t rate;
    std::size_t packet;
    std::size_t packets;
  };
  for (const auto& r : {row{48000, 480, 100}, row{48000, 441, 109}, row{44100, 441, 100}, row{44100, 1000, 441},
                        row{16000, 160, 100}}) {
    carried_resampler rs(r.rate);
    std::size_t produced = 0;
    std::vector<float> x(r.packet, 0.5f);
    for (std::size_t i = 0; i < r.packets; ++i) rs.feed(x, [&](std::int16_t) { return ++produced, true; });
    const double seconds = static_cast<double>(r.packet * r.packets) / r.rate;
    EXPECT_NEAR(static_cast<double>(produced), seconds * 16000, 1.0) << r.rate << "/" << r.packet;
  }
}

TEST(AudioCarriedResampler, EveryThirdSampleAt48kAndNoInterpolationAcrossPackets) {
  carried_resampler rs(48000);
  std::vector<std::int16_t> got;
  auto sink = [&](std::int16_t v) { return got.push_back(v), true; };
  // Values are multiples of 1/32767 so the 16-bit result is exact.
  std::vector<float> a, b;
  for (int i = 0; i < 7; ++i) a.push_back(static_cast<float>(i * 100) / 32767.0f);
  for (int i = 0; i < 5; ++i) b.push_back(static_cast<float>(1000 + i * 100) / 32767.0f);
  rs.feed(a, sink);  // positions 0, 3, 6 -> carried 9 - 7 = 2
  rs.feed(b, sink);  // positions 2 -> 1200
  EXPECT_EQ(got, (std::vector<std::int16_t>{0, 300, 600, 1200}));

  // 44.1 kHz: N-1 <= p < N takes the last sample as it is.
  carried_resampler r44(44100);
  got.clear();
  r44.feed(std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f}, sink);  // p = 0, 2.75625 (last interval)
  EXPECT_EQ(got.back(), to_pcm16(static_cast<float>(0.5 * 0.75625)));
}

TEST(AudioCarriedResampler, AStoppingSinkDropsTheRestOfThePacket) {
  carried_resampler rs(16000);
  int calls = 0;
  EXPECT_FALSE(rs.feed(std::vector<float>(10, 0.1f), [&](std::int16_t) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
}

// ---- WAV files ----

class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = temp_dir(); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(WavFiles, WriterAndReaderRoundTripThroughTheBuffer) {
  const auto path = dir / "track.wav";
  {
    auto w = wav_file_writer::create(path, wav_spec{});
    ASSERT_TRUE(w) << w.error().describe();
    for (int i = 0; i < 70000; ++i) ASSERT_TRUE(w->write_sample(static_cast<std::int16_t>(i * 7)));
    ASSERT_TRUE(w->finalize());
  }
  EXPECT_EQ(fs::file_size(path), 44u + 140000u);
  auto r = wav_file_reader::open(path);
  ASSERT_TRUE(r) << r.error().describe();
  EXPECT_EQ(r->spec(), wav_spec{});
  EXPECT_EQ(r->sample_count(), 70000u);
  for (int i = 0; i < 70000; ++i) {
    auto s = r->next_i16();
    ASSERT_TRUE(s && *s);
    ASSERT_EQ(**s, static_cast<std::int16_t>(i * 7));
  }
  auto end = r->next_i16();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(WavFiles, StereoWriterRefusesAnUnfinishedFrame) {
  const auto path = dir / "mix.wav";
  auto w = wav_file_writer::create(path, wav_spec{2, 16000, 16, sample_format::integer});
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_sample(1));
  auto f = w->finalize();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, wav_unfinished_frame);
}

TEST_F(WavFiles, DroppedWriterStillCompletesTheHeader) {
  const auto path = dir / "dropped.wav";
  {
    auto w = wav_file_writer::create(path, wav_spec{});
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_sample(7));
  }
  auto parsed = parse_wav_16(read_file(path));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->samples, std::vector<std::int16_t>{7});
}

TEST_F(WavFiles, TheHeaderAndTheBufferReachTheFileWithinTheFlushInterval) {
  const auto path = dir / "slow.wav";
  auto w = wav_file_writer::create(path, wav_spec{});
  ASSERT_TRUE(w) << w.error().describe();
  EXPECT_EQ(fs::file_size(path), 44u) << "the header is on the file from the start";
  for (int i = 0; i < 960; ++i) ASSERT_TRUE(w->write_sample(static_cast<std::int16_t>(i)));
  // The flush interval passing is what is checked.
  std::this_thread::sleep_for(wav_file_writer::flush_interval + 50ms);
  // 2 KiB, far from the buffer's 64 KiB: written out because the time came.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(w->write_sample(1));
  EXPECT_EQ(fs::file_size(path), 44u + 2048u);
  // A writer whose samples pause still gets its buffer out.
  ASSERT_TRUE(w->write_sample(2));
  std::this_thread::sleep_for(wav_file_writer::flush_interval + 50ms);
  ASSERT_TRUE(w->flush_if_due());
  EXPECT_EQ(fs::file_size(path), 44u + 2050u);
  ASSERT_TRUE(w->finalize());
  auto parsed = parse_wav_16(read_file(path));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->samples.size(), 1025u);
}

// The file as it is on the disk while its writer still lives: a header whose
// sizes match the data that reached the file, in whole samples.
void expect_complete_header(const fs::path& path, std::size_t at_least_samples) {
  const auto bytes = read_file(path);
  ASSERT_GE(bytes.size(), 44u);
  const std::size_t data = (bytes.size() - 44) & ~std::size_t{1};
  const auto end = bytes.begin() + 44 + static_cast<std::ptrdiff_t>(data);
  auto parsed = parse_wav_16(std::vector<std::uint8_t>(bytes.begin(), end));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->samples.size() * 2, data) << "the header does not say what the file holds";
  EXPECT_GE(parsed->samples.size(), at_least_samples);
  for (std::size_t i = 0; i < parsed->samples.size(); ++i) {
    ASSERT_EQ(parsed->samples[i], static_cast<std::int16_t>(i * 3)) << "sample " << i;
  }
}

// Writes samples 0, 3, 6, ... to a new track at `path` until the system
// refuses one: the header is then complete at once for what reached the file,
// and the writer refuses every later write, and its finalize, with the same
// error.
void write_until_refused(const fs::path& path, const std::string& error) {
  auto w = wav_file_writer::create(path, wav_spec{});
  ASSERT_TRUE(w) << w.error().describe();
  std::optional<qbk::error> failed;
  for (int i = 0; i < 100000 && !failed; ++i) {
    if (auto ok = w->write_sample(static_cast<std::int16_t>(i * 3)); !ok) failed = ok.error();
  }
  ASSERT_TRUE(failed) << "the writes never failed";
  EXPECT_EQ(failed->message, error);
  expect_complete_header(path, 400);
  const auto size = fs::file_size(path);
  auto again = w->write_sample(1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, error);
  auto fin = w->finalize();
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.error().message, error);
  EXPECT_EQ(fs::file_size(path), size);
  expect_complete_header(path, 400);
}

TEST_F(WavFiles, AWritePastTheFileSizeLimitCompletesTheHeaderAtOnce) {
  qbk::test::scoped_file_size_limit limit(44 + 1000);
  write_until_refused(dir / "limited.wav", "File too large");
}

TEST_F(WavFiles, AFullDiskCompletesTheHeaderAtOnce) {
  qbk::test::small_disk disk(dir / "disk", 2 * qbk::test::small_disk::page);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not() << "; the file size limit test covers the same path";
  write_until_refused(dir / "disk" / "track.wav", "No space left on device");
}

// Nothing can be written at all: the writer is not made, and no empty file
// is left for later starts to trip over. A device is never removed.
TEST_F(WavFiles, AHeaderThatCannotBeWrittenFailsTheCreateAndLeavesNoFile) {
  {
    qbk::test::scoped_file_size_limit limit(0);
    auto w = wav_file_writer::create(dir / "limited.wav", wav_spec{});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, "File too large");
  }
  EXPECT_FALSE(fs::exists(dir / "limited.wav"));
  // A device is no track: it is refused before anything is written, and stays.
  auto dev = wav_file_writer::create("/dev/full", wav_spec{});
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error().message, "not a regular file");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  qbk::test::small_disk disk(dir / "full", 0);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not() << "; the file size limit covers the same path";
  auto full = wav_file_writer::create(dir / "full" / "track.wav", wav_spec{});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "No space left on device");
  EXPECT_FALSE(fs::exists(dir / "full" / "track.wav"));
}

TEST_F(WavFiles, ReaderFailureTexts) {
  auto header = [](std::uint16_t tag, std::uint16_t ch, std::uint16_t bits) {
    wav_spec s{ch, 16000, bits, sample_format::integer};
    auto h = wav_header(s, 8);
    h[20] = static_cast<std::uint8_t>(tag);
    h[21] = static_cast<std::uint8_t>(tag >> 8);
    h.resize(h.size() + 8, 0);
    return h;
  };
  struct row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool fail_on_open;
    std::string text;
  };
  const row rows[] = {
      {"not riff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, true, "Ill-formed WAVE file: no RIFF tag found"},
      {"empty", {}, true, "Ill-formed WAVE file: no RIFF tag found"},
      {"not wave", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, true, "Ill-formed WAVE file: no WAVE tag found"},
      {"a-law", header(6, 1, 16), true, wav_unsupported},
      {"24-bit", header(1, 1, 24), false, wav_too_wide},
      {"float", header(3, 1, 32), false, wav_format_differs},
  };
  for (const auto& r : rows) {
    const auto path = dir / "bad.wav";
    write_file(path, r.bytes);
    auto rd = wav_file_reader::open(path);
    if (r.fail_on_open) {
      ASSERT_FALSE(rd) << r.name;
      EXPECT_EQ(rd.error().message, r.text) << r.name;
      continue;
    }
    ASSERT_TRUE(rd) << r.name << ": " << rd.error().message;
    auto s = rd->next_i16();
    ASSERT_FALSE(s) << r.name;
    EXPECT_EQ(s.error().message, r.text) << r.name;
  }
  auto missing = wav_file_reader::open(dir / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST_F(WavFiles, ReaderSkipsForeignChunks) {
  auto h = wav_header(wav_spec{}, 2);
  // Insert an odd-sized LIST chunk (padded) before "data".
  std::vector<std::uint8_t> list{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  h.insert(h.begin() + 36, list.begin(), list.end());
  h.push_back(0x34);
  h.push_back(0x12);
  const auto path = dir / "list.wav";
  write_file(path, h);
  auto r = wav_file_reader::open(path);
  ASSERT_TRUE(r) << r.error().message;
  auto s = r->next_i16();
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(**s, 0x1234);
}

TEST_F(WavFiles, BlockReadsAndSeeksGiveTheSamplesOfSampleReads) {
  const auto path = dir / "track.wav";
  {
    auto w = wav_file_writer::create(path, wav_spec{2, 16000, 16, sample_format::integer});
    ASSERT_TRUE(w);
    for (int i = 0; i < 70000; ++i) ASSERT_TRUE(w->write_sample(static_cast<std::int16_t>(i * 7)));
    ASSERT_TRUE(w->finalize());
  }
  auto r = wav_file_reader::open(path);
  ASSERT_TRUE(r);
  std::vector<std::int16_t> all, block(4097);
  for (;;) {
    auto n = r->read_i16(block);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  ASSERT_EQ(all.size(), 70000u);
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(all[i], static_cast<std::int16_t>(i * 7)) << i;

  ASSERT_TRUE(r->seek_sample(12345));
  std::vector<std::int16_t> three(3);
  ASSERT_EQ(*r->read_i16(three), 3u);
  EXPECT_EQ(three, (std::vector<std::int16_t>{static_cast<std::int16_t>(12345 * 7), static_cast<std::int16_t>(12346 * 7),
                                              static_cast<std::int16_t>(12347 * 7)}));
  auto next = r->next_i16();  // sample reads go on from there
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, static_cast<std::int16_t>(12348 * 7));
  ASSERT_TRUE(r->seek_sample(1'000'000));  // past the end: at the end
  EXPECT_EQ(*r->read_i16(three), 0u);

  // 8-bit samples widen as sample reads do; a cut file gives what it has, then fails.
  auto h = wav_header(wav_spec{1, 8000, 8, sample_format::integer}, 6);
  h.insert(h.end(), {0, 128, 255, 1});
  write_file(dir / "cut8.wav", h);
  auto cut = wav_file_reader::open(dir / "cut8.wav");
  ASSERT_TRUE(cut);
  std::vector<std::int16_t> got(6);
  ASSERT_EQ(*cut->read_i16(got), 4u);
  EXPECT_EQ(std::vector<std::int16_t>(got.begin(), got.begin() + 4), (std::vector<std::int16_t>{-128, 0, 127, -127}));
  auto after = cut->read_i16(got);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "Ill-formed WAVE file: data chunk is cut short");
}

// A pipe, a folder or a link planted under a track's name fails at once:
// opening a pipe used to wait for a writer forever, holding the command
// thread and every command behind it. Each case runs in a child with a time
// limit, so a hang fails the case instead of the test program.
TEST_F(WavFiles, OnlyRegularFilesAreOpenedAndNothingBlocks) {
  write_file(dir / "real.wav", encode_wav_16k_mono(std::vector<std::int16_t>(10, 1)));
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.wav");
  fs::create_symlink(dir / "real.wav", dir / "link.wav");
  struct row {
    const char* name;
    std::string want;
  };
  const row rows[] = {
      {"fifo.wav", "not a regular file"},
      {"folder.wav", "not a regular file"},
      {"link.wav", "not a regular file (a link)"},
  };
  for (const auto& r : rows) {
    const auto path = dir / r.name;
    EXPECT_EQ(qbk::test::run_bounded(5,
                                     [&] {
                                       auto rd = wav_file_reader::open(path);
                                       auto repaired = repair_wav_header(path);
                                       auto w = wav_file_writer::create(path, wav_spec{});
                                       return !rd && rd.error().message == r.want && !repaired && !w;
                                     }),
              "exit 0")
        << r.name;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.wav"));
  EXPECT_EQ(read_file(dir / "real.wav"), encode_wav_16k_mono(std::vector<std::int16_t>(10, 1)));
}

// A track written where a hard link to a file elsewhere was planted takes
// the name over; the other file keeps its content and its mode.
TEST_F(WavFiles, ANewTrackNeverWritesThroughAnotherLinkOfItsName) {
  const auto elsewhere = dir / "elsewhere.txt", path = dir / "track.wav";
  const std::vector<std::uint8_t> mine{'m', 'i', 'n', 'e'};
  write_file(elsewhere, mine);
  ::chmod(elsewhere.c_str(), 0644);
  fs::create_hard_link(elsewhere, path);
  ASSERT_TRUE(wav_file_writer::create(path, wav_spec{})->finalize());
  EXPECT_EQ(read_file(elsewhere), mine);
  struct stat st{};
  ::stat(elsewhere.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(fs::hard_link_count(path), 1u);
  EXPECT_EQ(fs::file_size(path), 44u);
  // Nor is a header repaired in place through one.
  fs::remove(path);
  auto unfinished = wav_header(wav_spec{}, 0);
  unfinished.resize(unfinished.size() + 8, 1);
  write_file(elsewhere, unfinished);
  fs::create_hard_link(elsewhere, path);
  EXPECT_FALSE(repair_wav_header(path));
  EXPECT_EQ(read_file(elsewhere), unfinished);
}

TEST_F(WavFiles, TracksAreOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  const auto path = dir / "track.wav";
  auto mode = [&] {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  };
  ASSERT_TRUE(wav_file_writer::create(path, wav_spec{})->finalize());
  EXPECT_EQ(mode(), 0600u);
  // A file an older version left readable by everyone is tightened when it is written again.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(wav_file_writer::create(path, wav_spec{})->finalize());
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(fs::file_size(path), 44u);
  ::umask(old_mask);
}

}  // namespace
