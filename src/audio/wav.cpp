/*
 * Builds and parses RIFF/WAVE headers byte by byte, and rests a buffered track writer, a streaming
 * reader, a header repair and an in-memory parser on them. File and memory input share one parser,
 * parse_header, which stops at the first data byte; the reader, the repair and parse_wav_16 take
 * their data offset from that position. The writer starts with a header for zero data bytes,
 * gathers samples in buffer_, and goes back to rewrite the header at the end. Its file_ is null
 * once it is closed or moved from, and failure_ keeps the first failed write and stops later ones.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/file_streams.hpp"
#include "platform/files.hpp"

namespace qbk::audio {
namespace {

// Room for 32,768 samples, about 2 s of 16 kHz mono, so at that rate the 500 ms limit normally
// strikes before the buffer is full.
constexpr std::size_t write_buffer_bytes = 65536;

// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}
// Copies exactly four characters and no terminator, so a shorter tag needs its padding space, as
// in "fmt ".
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 would not fit a
// signed int.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Takes the error number as an argument so a caller can save errno before clean-up calls overwrite
// it.
unexpected_error os_fail(int err, const std::filesystem::path& path) {
  return fail("os", std::strerror(err), path.string(), err);
}
unexpected_error ill_formed(const char* detail) {
  return fail("wav", std::string(wav_ill_formed_prefix) + detail);
}

// A byte source the header parser reads from: a file or a memory span.
struct byte_source {
  // A non-null file wins over mem; pos counts only for memory, since a file keeps its own
  // position.
  std::FILE* file = nullptr;
  std::span<const std::uint8_t> mem;
  std::size_t pos = 0;

  // Reads exactly n bytes; false on a short read (err set for OS errors).
  bool read(std::uint8_t* dst, std::size_t n, int& err) {
    err = 0;
    if (file) {
      std::size_t got = std::fread(dst, 1, n, file);
      if (got != n && std::ferror(file)) err = errno ? errno : EIO;
      return got == n;
    }
    // pos never passes mem.size(), so the subtraction cannot wrap, and comparing what is left
    // avoids an overflow in pos + n. A refused read leaves pos where it was.
    if (mem.size() - pos < n) return false;
    std::memcpy(dst, mem.data() + pos, n);
    pos += n;
    return true;
  }
  bool skip(std::uint64_t n, int& err) {
    err = 0;
    if (file) {
      // Seeking beyond the end of a file can succeed, so a chunk cut short there may show up only
      // at the next chunk read.
      if (std::fseek(file, static_cast<long>(n), SEEK_CUR) != 0) {
        err = errno;
        return false;
      }
      return true;
    }
    if (mem.size() - pos < n) return false;
    pos += static_cast<std::size_t>(n);
    return true;
  }
};

// What the chunks declare. data_bytes is the size written in the data chunk and is not checked
// against the real length here.
struct parsed_header {
  wav_spec spec;
  std::uint32_t data_bytes = 0;
  std::uint16_t block_align = 0;
};

// Walks RIFF chunks up to "data". The file's own text is used for OS errors.
result<parsed_header> parse_header(byte_source& src, const std::filesystem::path& where) {
  // Twelve bytes: "RIFF", a 32-bit size, "WAVE". The size is not looked at, so a header whose
  // sizes were never completed still parses, which repair_wav_header depends on.
  std::uint8_t riff[12];
  int err = 0;
  if (!src.read(riff, 12, err)) {
    if (err) return os_fail(err, where);
    return ill_formed("no RIFF tag found");
  }
  if (std::memcmp(riff, "RIFF", 4) != 0) return ill_formed("no RIFF tag found");
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return ill_formed("no WAVE tag found");

  // Empty until a fmt chunk has been accepted; it decides which text a file that ends early gets.
  // A second fmt chunk would replace the first.
  std::optional<parsed_header> fmt;
  for (;;) {
    std::uint8_t chunk[8];
    if (!src.read(chunk, 8, err)) {
      if (err) return os_fail(err, where);
      return ill_formed(fmt ? "no data chunk found" : "no fmt chunk found");
    }
    std::uint32_t size = get_u32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The three accepted sizes all fit body and are even, so no padding byte has to be skipped
      // after this chunk.
      if (size != 16 && size != 18 && size != 40) return ill_formed("unexpected fmt chunk size");
      std::uint8_t body[40];
      if (!src.read(body, size, err)) {
        if (err) return os_fail(err, where);
        return ill_formed("fmt chunk is cut short");
      }
      // Offsets in the body: tag 0, channels 2, sample rate 4, block align 12, bits 14. The byte
      // rate at offset 8 is not read.
      std::uint16_t tag = get_u16(body);
      parsed_header h;
      h.spec.channels = get_u16(body + 2);
      h.spec.sample_rate = get_u32(body + 4);
      h.block_align = get_u16(body + 12);
      h.spec.bits_per_sample = get_u16(body + 14);
      if (h.spec.channels == 0) return ill_formed("invalid number of channels");
      if (tag == 0xFFFE) {
        // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID's first two bytes hold the tag.
        if (size != 40) return ill_formed("unexpected fmt chunk size");
        tag = get_u16(body + 24);
      }
      if (tag == 1) {
        h.spec.format = sample_format::integer;
      } else if (tag == 3) {
        h.spec.format = sample_format::floating;
      } else {
        return fail("wav", wav_unsupported);
      }
      const auto bits = h.spec.bits_per_sample;
      // Leaves 8, 16, 24 and 32 bits. With channels already known to be non-zero, bits / 8 and
      // block_align are then at least 1, so later code can divide by them.
      if (bits == 0 || bits % 8 != 0 || bits > 32) return fail("wav", wav_unsupported);
      // The product is an int and does not wrap at 16 bits: two channels of 16 bits need 4, while
      // 40,000 channels of 32 bits give 160,000, which no stored value matches.
      if (h.block_align != h.spec.channels * (bits / 8)) return ill_formed("invalid block align");
      fmt = h;
      continue;
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      // The format must come before the data, because returning here leaves the source on the
      // first data byte and nothing after it is looked at.
      if (!fmt) return ill_formed("no fmt chunk found");
      fmt->data_bytes = size;
      return *fmt;
    }
    // Other chunks (LIST, fact, ...) are padded to an even size.
    if (!src.skip(static_cast<std::uint64_t>(size) + (size & 1u), err)) {
      if (err) return os_fail(err, where);
      return ill_formed("chunk is cut short");
    }
  }
}

}  // namespace

std::vector<std::uint8_t> wav_header(const wav_spec& spec, std::uint32_t data_bytes) {
  std::vector<std::uint8_t> h;
  h.reserve(44);
  const std::uint16_t block_align = static_cast<std::uint16_t>(spec.channels * (spec.bits_per_sample / 8));
  put_tag(h, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 is 36. For 32,000
  // data bytes it is 32,036.
  put_u32(h, 36 + data_bytes);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put_u32(h, 16);
  put_u16(h, spec.format == sample_format::floating ? 3 : 1);
  put_u16(h, spec.channels);
  put_u32(h, spec.sample_rate);
  put_u32(h, spec.sample_rate * block_align);
  put_u16(h, block_align);
  put_u16(h, spec.bits_per_sample);
  put_tag(h, "data");
  put_u32(h, data_bytes);
  return h;
}

// The default wav_spec is already 16 kHz mono 16-bit. Negative samples keep their two's complement
// bits through the cast: -1 is stored as FF FF.
std::vector<std::uint8_t> encode_wav_16k_mono(std::span<const std::int16_t> samples) {
  auto out = wav_header(wav_spec{}, static_cast<std::uint32_t>(samples.size() * 2));
  out.reserve(44 + samples.size() * 2);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

// ---- writer ----

result<wav_file_writer> wav_file_writer::create(const std::filesystem::path& path, const wav_spec& spec) {
  // Zero channels must be refused here: write_header and close take remainders by values derived
  // from the channel count.
  if (spec.bits_per_sample != 16 || spec.format != sample_format::integer || spec.channels == 0) {
    return fail("wav", wav_unsupported, path.string());
  }
  // Owner-only: a meeting track holds both sides of a call.
  auto opened = platform::create_file_stream(path, 0600);
  if (!opened) return fail(opened.error());
  std::FILE* f = opened->release();
  // Unbuffered: every flush of our own buffer goes to the system at once, so
  // a full disk refuses the header here rather than seconds later, and a
  // failed write leaves exactly what reached the file.
  std::setvbuf(f, nullptr, _IONBF, 0);
  // From here w owns the stream, so an early return closes it through the destructor unless file_
  // is cleared first.
  wav_file_writer w;
  w.file_ = f;
  w.path_ = path;
  w.spec_ = spec;
  w.buffer_.reserve(write_buffer_bytes);
  w.last_flush_ = std::chrono::steady_clock::now();
  auto header = wav_header(spec, 0);
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) {
    // Saved before fclose and the file system calls below, which may change errno.
    int err = errno;
    std::fclose(f);
    // Already closed above; clearing it keeps w's destructor from closing the stream a second
    // time.
    w.file_ = nullptr;
    // A file without even its header is no track: nobody would ever read it.
    // (Only a plain file: a device or a link named here stays.)
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
    return os_fail(err, path);
  }
  return w;
}

// Nulling the source's file_ leaves one owner; the moved-from writer then refuses samples and its
// destructor does nothing.
wav_file_writer::wav_file_writer(wav_file_writer&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)),
      path_(std::move(o.path_)),
      spec_(o.spec_),
      buffer_(std::move(o.buffer_)),
      samples_(o.samples_),
      last_flush_(o.last_flush_),
      failure_(std::move(o.failure_)) {}

wav_file_writer& wav_file_writer::operator=(wav_file_writer&& o) noexcept {
  if (this != &o) {
    // The old track is completed first, while path_, spec_, buffer_ and samples_ still describe
    // it. Errors are dropped because the operator has no way to return them.
    if (file_) (void)close(false);
    file_ = std::exchange(o.file_, nullptr);
    path_ = std::move(o.path_);
    spec_ = o.spec_;
    buffer_ = std::move(o.buffer_);
    samples_ = o.samples_;
    last_flush_ = o.last_flush_;
    failure_ = std::move(o.failure_);
  }
  return *this;
}

wav_file_writer::~wav_file_writer() {
  // Skips the whole-frame check: a track dropped in the middle of a frame still gets a header,
  // which write_header rounds down to whole frames.
  if (file_) (void)close(false);
}

// Rewrites the 44 bytes at the start and leaves the position just behind them, where another
// sample would overwrite old data. It must therefore be the last write: close() shuts the file
// after it, and the failure path has set failure_, which blocks further flushes.
result<void> wav_file_writer::write_header(std::uint64_t data_bytes) {
  const std::uint64_t block_align = static_cast<std::uint64_t>(spec_.channels) * (spec_.bits_per_sample / 8);
  // Rounds down to whole frames: with two channels, 1,002 bytes become 1,000.
  data_bytes -= data_bytes % block_align;
  // Sizes past 4 GiB cannot be expressed; cap them so players read what fits.
  const std::uint64_t cap = 0xFFFFFFFFull - 36;
  if (data_bytes > cap) data_bytes = cap - cap % block_align;
  auto header = wav_header(spec_, static_cast<std::uint32_t>(data_bytes));
  if (std::fseek(file_, 0, SEEK_SET) != 0) return os_fail(errno ? errno : EIO, path_);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) return os_fail(errno ? errno : EIO, path_);
  return {};
}

void wav_file_writer::complete_header_after_failure() {
  // The header takes no new space on the disk: it is rewritten in place for
  // the data that reached the file, so the track stays whole up to there
  // even if the process ends before the writer is closed.
  std::clearerr(file_);
  // The file's length is asked for rather than worked out from samples_, which also counts samples
  // that were lost with the buffer.
  if (std::fseek(file_, 0, SEEK_END) != 0) return;
  const long size = std::ftell(file_);
  // Without a full header in place there is no data to describe, and the subtraction below would
  // wrap.
  if (size < 44) return;
  (void)write_header(static_cast<std::uint64_t>(size) - 44);
}

// Hands the whole buffer over in one write. After a failure the buffer is dropped and failure_ is
// returned by each later call, so nothing is appended behind a gap.
result<void> wav_file_writer::flush() {
  if (failure_) return unexpected_error(*failure_);
  // Set before the empty check, so a flush with nothing to write also starts a new interval.
  last_flush_ = std::chrono::steady_clock::now();
  if (buffer_.empty()) return {};
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    // Stored before the header is rewritten, since that makes further file calls which can change
    // errno.
    failure_ = os_fail(errno ? errno : EIO, path_).error();
    buffer_.clear();
    complete_header_after_failure();
    return unexpected_error(*failure_);
  }
  buffer_.clear();
  return {};
}

result<void> wav_file_writer::flush_if_due() {
  if (!file_) return fail("wav", "The WAV writer is already finalized.", path_.string());
  if (std::chrono::steady_clock::now() - last_flush_ < flush_interval) return {};
  return flush();
}

result<void> wav_file_writer::write_sample(std::int16_t v) {
  if (!file_) return fail("wav", "The WAV writer is already finalized.", path_.string());
  if (failure_) return unexpected_error(*failure_);
  // Flushes before adding, so the buffer never outgrows its reserved size. If that flush fails, v
  // is neither stored nor counted.
  if (buffer_.size() + 2 > write_buffer_bytes) {
    auto r = flush();
    if (!r) return r;
  }
  auto u = static_cast<std::uint16_t>(v);
  buffer_.push_back(static_cast<std::uint8_t>(u & 0xff));
  buffer_.push_back(static_cast<std::uint8_t>(u >> 8));
  ++samples_;
  // The clock is read once per 64 samples (4 ms of 16 kHz audio).
  if (samples_ % 64 == 0) return flush_if_due();
  return {};
}

// Every path out closes the stream and nulls file_, whether it succeeds or fails. The order
// matters: buffered samples go out first, then the header that counts them, then the sync that
// covers both.
result<void> wav_file_writer::close(bool check_frames) {
  // Closes the stream without looking at fclose's result, so the caller gets the error that came
  // first.
  auto fail_close = [&](const error& e) {
    std::fclose(std::exchange(file_, nullptr));
    return unexpected_error(e);
  };
  // The header was completed when the write failed.
  if (failure_) return fail_close(*failure_);
  // samples_ counts single samples, not frames: 5 samples in two channels leave 1 over and fail.
  if (check_frames && samples_ % spec_.channels != 0) {
    return fail_close(fail("wav", wav_unfinished_frame, path_.string()).error());
  }
  if (auto r = flush(); !r) return fail_close(r.error());
  // With no failure stored and the flush done, every counted sample is in the file, so two bytes
  // each gives the data size.
  if (auto r = write_header(samples_ * 2); !r) return fail_close(r.error());
  // A finished track is on the disk before anyone is told it is complete.
  if (auto r = platform::sync_file(file_); !r) {
    return fail_close(os_fail(r.error().code ? static_cast<int>(r.error().code) : EIO, path_).error());
  }
  // file_ is cleared before the result is known, because a stream may not be used again even when
  // fclose fails.
  if (std::fclose(std::exchange(file_, nullptr)) != 0) return os_fail(errno ? errno : EIO, path_);
  return {};
}

result<void> wav_file_writer::finalize() {
  if (!file_) return fail("wav", "The WAV writer is already finalized.", path_.string());
  return close(true);
}

// ---- reader ----

result<wav_file_reader> wav_file_reader::open(const std::filesystem::path& path) {
  auto opened = platform::open_file_stream(path, platform::stream_access::read);
  if (!opened) return fail(opened.error());
  wav_file_reader r;
  r.file_ = opened->release();  // closed by r's destructor on every failure below
  byte_source src{r.file_, {}, 0};
  auto h = parse_header(src, path);
  if (!h) return fail(h.error());
  // parse_header has stopped right after the data chunk's size field, so this is the offset of
  // sample 0.
  const long data_at = std::ftell(r.file_);
  if (data_at < 0) return os_fail(errno, path);
  r.spec_ = h->spec;
  // Counts samples over all channels: 32,000 bytes of 16-bit audio are 16,000 samples, or 8,000
  // stereo frames. It trusts the header, so a file cut short is noticed only while reading.
  r.total_ = h->data_bytes / (h->spec.bits_per_sample / 8);
  r.data_at_ = static_cast<std::uint64_t>(data_at);
  return r;
}

wav_file_reader::wav_file_reader(wav_file_reader&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)), spec_(o.spec_), total_(o.total_), read_(o.read_), data_at_(o.data_at_) {}

wav_file_reader& wav_file_reader::operator=(wav_file_reader&& o) noexcept {
  if (this != &o) {
    // The reader has nothing to complete, so the old stream is just closed before the new one is
    // taken over.
    if (file_) std::fclose(file_);
    file_ = std::exchange(o.file_, nullptr);
    spec_ = o.spec_;
    total_ = o.total_;
    read_ = o.read_;
    data_at_ = o.data_at_;
  }
  return *this;
}

wav_file_reader::~wav_file_reader() {
  if (file_) std::fclose(file_);
}

// The end is tested before the format, so a file with no samples gives nullopt whatever its
// format.
result<std::optional<std::int16_t>> wav_file_reader::next_i16() {
  if (read_ >= total_) return std::optional<std::int16_t>{};
  if (spec_.format != sample_format::integer) return fail("wav", wav_format_differs);
  if (spec_.bits_per_sample > 16) return fail("wav", wav_too_wide);
  std::uint8_t b[2] = {0, 0};
  const std::size_t width = spec_.bits_per_sample / 8;
  std::size_t got = std::fread(b, 1, width, file_);
  if (got != width) {
    if (std::ferror(file_)) return fail("os", std::strerror(errno ? errno : EIO), {}, errno);
    return ill_formed("data chunk is cut short");
  }
  ++read_;
  if (width == 1) {
    // 8-bit PCM is unsigned around 128.
    return std::optional<std::int16_t>{static_cast<std::int16_t>(static_cast<int>(b[0]) - 128)};
  }
  return std::optional<std::int16_t>{static_cast<std::int16_t>(get_u16(b))};
}

result<std::size_t> wav_file_reader::read_i16(std::span<std::int16_t> out) {
  if (read_ >= total_ || out.empty()) return std::size_t{0};
  if (spec_.format != sample_format::integer) return fail("wav", wav_format_differs);
  if (spec_.bits_per_sample > 16) return fail("wav", wav_too_wide);
  const std::size_t width = spec_.bits_per_sample / 8;
  // Never more than the header declares, so chunks behind the data are not read as sound.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), total_ - read_));
  // Read straight into the caller's buffer; 8-bit samples take the first half.
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  // fread counts whole samples, so half a sample at the end of a cut file is not included in got.
  const std::size_t got = std::fread(bytes, width, want, file_);
  if (got < want && std::ferror(file_)) return fail("os", std::strerror(errno ? errno : EIO), {}, errno);
  // want is at least 1 here, so nothing read means the file ended before its declared size. A
  // partly filled block is returned first, and the next call ends up here.
  if (got == 0) return ill_formed("data chunk is cut short");
  if (width == 1) {
    // 8-bit PCM is unsigned around 128; widen from the back so no byte is overwritten before it is read.
    for (std::size_t i = got; i-- > 0;) out[i] = static_cast<std::int16_t>(static_cast<int>(bytes[i]) - 128);
  } else {
    // Each sample is rebuilt from its own two bytes, so the direction does not matter and the
    // result is right on a host of either byte order.
    for (std::size_t i = 0; i < got; ++i) out[i] = static_cast<std::int16_t>(get_u16(bytes + 2 * i));
  }
  read_ += got;
  return got;
}

result<void> wav_file_reader::seek_sample(std::uint64_t index) {
  // Clamping makes an index past the end land on the end, where the next read reports no more
  // data.
  if (index > total_) index = total_;
  const std::uint64_t width = spec_.bits_per_sample / 8;
  const std::uint64_t at = data_at_ + index * width;
  // long may be only 32 bits wide, so the offset is checked before the cast. With data at 44,
  // sample 16,000 of a 16-bit file lies at 32,044.
  if (at > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) {
    return fail("os", std::strerror(errno ? errno : EINVAL), {}, errno);
  }
  // Changed only after the seek worked, so read_ and the stream's position stay in step.
  read_ = index;
  return {};
}

// Works from the file's real length and touches two fields only, the RIFF size at offset 4 and the
// data size just before the data, so other chunks ahead of the data stay as they are.
result<bool> repair_wav_header(const std::filesystem::path& path) {
  auto opened = platform::open_file_stream(path, platform::stream_access::read_write);
  if (!opened) return fail(opened.error());
  std::FILE* f = opened->get();
  byte_source src{f, {}, 0};
  auto h = parse_header(src, path);
  if (!h) return fail(h.error());
  if (h->spec.format != sample_format::integer || h->spec.bits_per_sample != 16) return fail("wav", wav_unsupported);
  const long data_at = std::ftell(f);
  if (data_at < 0 || std::fseek(f, 0, SEEK_END) != 0) return os_fail(errno, path);
  const long end = std::ftell(f);
  if (end < data_at) return os_fail(errno ? errno : EIO, path);
  // What the data chunk really holds: everything up to the end of the file,
  // in whole frames, capped where 32-bit sizes end.
  std::uint64_t actual = static_cast<std::uint64_t>(end - data_at);
  actual -= actual % h->block_align;
  // The cap depends on where the data starts, so that the RIFF size below fits 32 bits too.
  const std::uint64_t cap = 0xFFFFFFFFull - static_cast<std::uint64_t>(data_at);
  if (actual > cap) actual = cap - cap % h->block_align;
  // The file's length up to the last whole frame, less the 8 bytes of tag and size. With data at
  // 44 and 32,001 bytes behind it, actual is 32,000 and riff 32,036.
  const auto riff = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data_at) - 8 + actual);
  std::uint8_t cur[4];
  int err = 0;
  if (std::fseek(f, 4, SEEK_SET) != 0 || !src.read(cur, 4, err)) return os_fail(err ? err : EIO, path);
  // Both sizes must match. If an earlier repair stopped between the two writes, the data size
  // still differs and the next call writes both again.
  if (h->data_bytes == actual && get_u32(cur) == riff) return false;
  std::vector<std::uint8_t> v;
  put_u32(v, riff);
  put_u32(v, static_cast<std::uint32_t>(actual));
  // The seek is needed even though the position is known: a C stream opened for update needs one
  // between a read and a write.
  if (std::fseek(f, 4, SEEK_SET) != 0 || std::fwrite(v.data(), 1, 4, f) != 4) return os_fail(errno ? errno : EIO, path);
  if (std::fseek(f, data_at - 4, SEEK_SET) != 0 || std::fwrite(v.data() + 4, 1, 4, f) != 4) {
    return os_fail(errno ? errno : EIO, path);
  }
  if (auto r = platform::sync_file(f); !r) return fail(r.error());
  return true;
}

result<wav_parsed> parse_wav_16(std::span<const std::uint8_t> bytes) {
  byte_source src{nullptr, bytes, 0};
  auto h = parse_header(src, {});
  if (!h) return fail(h.error());
  if (h->spec.format != sample_format::integer) return fail("wav", wav_format_differs);
  // The order picks the text: 24 or 32 bits are too wide, while 8 bits pass this test and are
  // refused as unsupported by the next.
  if (h->spec.bits_per_sample > 16) return fail("wav", wav_too_wide);
  if (h->spec.bits_per_sample != 16) return fail("wav", wav_unsupported);
  // Checked before the samples are sized and read, so a large declared size neither allocates
  // memory nor reads past the span. Bytes behind the data chunk are ignored.
  if (bytes.size() - src.pos < h->data_bytes) return ill_formed("data chunk is cut short");
  wav_parsed out;
  out.spec = h->spec;
  out.samples.resize(h->data_bytes / 2);
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    out.samples[i] = static_cast<std::int16_t>(get_u16(bytes.data() + src.pos + 2 * i));
  }
  return out;
}

}  // namespace qbk::audio
