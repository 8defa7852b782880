// RIFF/WAVE files of 16-bit PCM: the dictation file built in memory, track
// files written through a buffer, and a streaming reader for stored tracks.
//
// Every stored, uploaded or streamed sample is 16 kHz mono signed 16-bit
// little-endian; the writer can also make the two-channel merge file.
// The error messages are shown to the user unchanged (meeting merge), so
// they are fixed texts; keep them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qbk::audio {

enum class sample_format : std::uint8_t { integer, floating };

struct wav_spec {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  std::uint16_t bits_per_sample = 16;
  sample_format format = sample_format::integer;
  bool operator==(const wav_spec&) const = default;
};

// The reader's and writer's failure texts (category "wav").
inline constexpr const char* wav_ill_formed_prefix = "Ill-formed WAVE file: ";
inline constexpr const char* wav_too_wide = "The sample has more bits than the destination type.";
inline constexpr const char* wav_unfinished_frame =
    "The number of samples written is not a multiple of the number of channels.";
inline constexpr const char* wav_unsupported = "The wave format of the file is not supported.";
inline constexpr const char* wav_format_differs = "The sample format differs from the destination format.";

// The 44-byte header of a 16-bit PCM file whose data holds data_bytes bytes.
// pure
std::vector<std::uint8_t> wav_header(const wav_spec& spec, std::uint32_t data_bytes);

// The whole file of 16 kHz mono 16-bit samples, header first. pure
std::vector<std::uint8_t> encode_wav_16k_mono(std::span<const std::int16_t> samples);

// Writes 16-bit integer PCM to a file through a 65,536-byte buffer that goes
// to the system at least every 500 ms (by time as well as by size), so a
// process that is killed loses at most that much. The header is written at
// creation with zero sizes and completed by finalize(); a writer dropped
// without finalize() completes it as far as it can (errors ignored). When a
// write fails (a full disk), the header is completed at once for the data
// that reached the file, and every later write fails with the same error.
// One thread at a time.
class wav_file_writer {
 public:
  static constexpr std::chrono::milliseconds flush_interval{500};

  // Creates or empties path, owner-only (0600): tracks hold the user's
  // calls. Never through a link, and only a regular file (a pipe or device
  // under the name fails at once). Writes the header. Fails with the OS text
  // (the file is then removed again), or wav_unsupported for anything but
  // 16-bit integer samples.
  static result<wav_file_writer> create(const std::filesystem::path& path, const wav_spec& spec);

  wav_file_writer(wav_file_writer&&) noexcept;
  wav_file_writer& operator=(wav_file_writer&&) noexcept;
  ~wav_file_writer();

  result<void> write_sample(std::int16_t v);
  // Hands the buffer to the system when flush_interval has passed since the
  // last time; for a writer whose samples may pause (a stalled device).
  result<void> flush_if_due();
  // Flushes, writes the header's sizes and closes. The writer is spent afterwards.
  result<void> finalize();

  std::uint64_t samples_written() const { return samples_; }
  const wav_spec& spec() const { return spec_; }

 private:
  wav_file_writer() = default;
  result<void> flush();
  result<void> close(bool check_frames);
  result<void> write_header(std::uint64_t data_bytes);
  void complete_header_after_failure();

  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  wav_spec spec_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t samples_ = 0;
  std::chrono::steady_clock::time_point last_flush_{};
  std::optional<error> failure_;  // the first failed write
};

// Reads PCM WAV files sample by sample or in blocks (streamed; constant
// memory). One thread at a time.
class wav_file_reader {
 public:
  // Parses the header up to the data chunk. The file is opened as every file
  // of ours is: a regular file, never through a link, never blocking (a pipe
  // under the name fails at once with "not a regular file"). Fails with the
  // OS text, an "Ill-formed WAVE file: ..." text or wav_unsupported.
  static result<wav_file_reader> open(const std::filesystem::path& path);

  wav_file_reader(wav_file_reader&&) noexcept;
  wav_file_reader& operator=(wav_file_reader&&) noexcept;
  ~wav_file_reader();

  const wav_spec& spec() const { return spec_; }
  // Samples (not frames) the data chunk declares.
  std::uint64_t sample_count() const { return total_; }

  // The next sample as 16-bit, nullopt once the data ends. Fails with
  // wav_too_wide for wider samples, wav_format_differs for float files,
  // the OS text on a read error, or an ill-formed text on a cut file.
  result<std::optional<std::int16_t>> next_i16();

  // The next samples as 16-bit, as many as fit in `out` and the data holds;
  // 0 once the data ends. A file cut short gives what it has, then fails as
  // next_i16 does. Reads in one block: use this for whole tracks.
  result<std::size_t> read_i16(std::span<std::int16_t> out);

  // Goes to sample `index` (not frame) of the data chunk, or its end, so
  // that a part of a long track is read without reading what lies before.
  result<void> seek_sample(std::uint64_t index);

 private:
  wav_file_reader() = default;

  std::FILE* file_ = nullptr;
  wav_spec spec_;
  std::uint64_t total_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t data_at_ = 0;  // file offset of the first data byte
};

// Completes the header sizes of a 16-bit PCM file that was never finalised
// (the process ended while it was written): the data chunk is taken to run
// to the end of the file, in whole frames; every data byte is kept. True
// when the header was changed, false when it was already right. Fails with
// the reader's texts, wav_unsupported for other formats, or the OS text.
// Only for our own tracks, whose data chunk is the file's last.
// any thread, one call per file at a time.
result<bool> repair_wav_header(const std::filesystem::path& path);

// Reads a whole file's header and samples from memory (tests and small files).
// pure
struct wav_parsed {
  wav_spec spec;
  std::vector<std::int16_t> samples;
};
result<wav_parsed> parse_wav_16(std::span<const std::uint8_t> bytes);

}  // namespace qbk::audio
