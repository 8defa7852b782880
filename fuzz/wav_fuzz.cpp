// Feeds outside bytes to the WAV readers (stored meeting tracks are read back
// from disk, where anything may have replaced them). Besides never crashing,
// hanging or leaking: whatever parses as 16-bit PCM must read back the same
// samples through the streaming file reader, and re-encode to the same data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/wav.hpp"

using namespace qbk::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_wav_16({data, size});

  static const std::string path = "/tmp/qbk-wav-fuzz-" + std::to_string(::getpid()) + ".wav";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto reader = wav_file_reader::open(path);
  std::vector<std::int16_t> one_by_one;
  if (reader) {
    std::size_t i = 0;
    for (;;) {
      auto s = reader->next_i16();
      if (!s || !*s) break;
      if (parsed && parsed->spec.channels == 1 && (i >= parsed->samples.size() || parsed->samples[i] != **s)) {
        std::abort();
      }
      one_by_one.push_back(**s);
      ++i;
    }
    // Block reads (after a seek back to the start) give the same samples.
    if (!reader->seek_sample(0)) std::abort();
    std::vector<std::int16_t> blocks, block(7);
    for (;;) {
      auto n = reader->read_i16(block);
      if (!n || *n == 0) break;
      blocks.insert(blocks.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    if (blocks != one_by_one) std::abort();
  }
  reader = qbk::fail("fuzz", "closed");  // closes the file before it goes
  // The repair of unfinished tracks: whatever it accepts must afterwards
  // read to the end without a "cut short" failure, and repair only once.
  if (auto repaired = repair_wav_header(path); repaired) {
    auto again = repair_wav_header(path);
    if (!again || *again) std::abort();
    auto fixed = wav_file_reader::open(path);
    if (!fixed) std::abort();
    for (;;) {
      auto s = fixed->next_i16();
      if (!s) std::abort();
      if (!*s) break;
    }
  }
  std::remove(path.c_str());
  if (parsed && parsed->spec == wav_spec{}) {
    auto again = parse_wav_16(encode_wav_16k_mono(parsed->samples));
    if (!again || again->samples != parsed->samples) std::abort();
  }
  return 0;
}
