/*
 * Cuts a short voice sample for each speaker out of a meeting's WAV file. The utterances are
 * grouped by speaker and sorted by start time, their times become frame positions, and only those
 * stretches are read and appended until the cap is reached. A sample that is long enough is
 * encoded as a WAV in Base64, and write_speaker_clips turns the list into JSON.
 */
#include "meeting/clips.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "audio/wav.hpp"
#include "common/log.hpp"
#include "meeting/files.hpp"
#include "common/base64.hpp"

namespace qbk::meeting {
namespace {

using common::log_line;

// Converts seconds to a frame position at 16 kHz: 2.5 gives 40000. The negated test also sends NaN
// to 0, and the upper bound is needed because casting a double outside the integer's range is
// undefined.
std::uint64_t sample_index(double seconds) {
  const double v = seconds * 16000;
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

result<std::vector<speaker_clip>> extract_speaker_clips(std::string_view wav_path,
                                                        const std::vector<utterance>& utterances) {
  log_line(fmt::format("[meeting_transcription] extract_speaker_clips wav_path={} utterances={}",
                       common::escape_log_text(wav_path), utterances.size()));
  auto path = meeting::resolve_meeting_audio_path(wav_path);
  if (!path) return fail(path.error());
  auto reader = audio::wav_file_reader::open(*path);
  if (!reader) return fail("wav", "Failed to open WAV: " + reader.error().message);
  const auto spec = reader->spec();
  const bool mono = spec.channels == 1;
  const bool stereo = spec.channels == 2;
  if ((!mono && !stereo) || spec.sample_rate != 16000 || spec.bits_per_sample != 16) {
    return fail("wav", fmt::format("Unexpected WAV format: {}ch {}Hz {}bit", spec.channels, spec.sample_rate,
                                   spec.bits_per_sample));
  }

  // Only the stretches the clips take are read (at most 60 s per speaker),
  // never the whole track: a meeting may be hours long.
  const std::uint64_t frames = reader->sample_count() / spec.channels;
  std::vector<std::int16_t> block;
  // Appends at most `count` mono samples to `clip`, and nothing when the seek fails. `block` lives
  // outside so that its storage is reused from one stretch to the next.
  auto read_frames = [&](std::uint64_t first, std::uint64_t count, std::vector<std::int16_t>& clip) {
    if (!reader->seek_sample(first * spec.channels)) return;
    block.resize(static_cast<std::size_t>(count * spec.channels));
    std::size_t got = 0;
    while (got < block.size()) {
      auto n = reader->read_i16(std::span(block).subspan(got));
      // A file cut short, or samples that do not read, end the stretch there.
      if (!n || *n == 0) break;
      got += *n;
    }
    if (mono) {
      clip.insert(clip.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    } else {
      // A read that ended between the two channels leaves an odd `got`; the `i + 1` bound drops
      // that half frame.
      for (std::size_t i = 0; i + 1 < got; i += 2) {
        // The sum is taken as int because it can exceed 16 bits: 30000 and 20000 add up to 50000,
        // and the half, 25000, fits again.
        clip.push_back(static_cast<std::int16_t>((static_cast<int>(block[i]) + static_cast<int>(block[i + 1])) / 2));
      }
    }
  };

  // The ordered map is what makes the clips come out by ascending speaker number.
  std::map<std::uint32_t, std::vector<const utterance*>> by_speaker;
  for (const auto& u : utterances) by_speaker[u.speaker].push_back(&u);

  std::vector<speaker_clip> clips;
  for (auto& [speaker, turns] : by_speaker) {
    std::stable_sort(turns.begin(), turns.end(), [](const utterance* a, const utterance* b) { return a->start < b->start; });
    std::vector<std::int16_t> clip;
    for (const utterance* u : turns) {
      if (clip.size() >= k_clip_cap_samples) break;
      const std::uint64_t first = sample_index(u->start);
      const std::uint64_t last = sample_index(u->end);
      // With 950000 samples held, 10000 remain, so a turn from 10 s to 15 s (160000 to 240000)
      // ends at 170000. A `first` too large to add the room to saturates instead of wrapping. A
      // turn that is empty, reversed or past the file's end fails the test below and adds nothing.
      const std::uint64_t room = k_clip_cap_samples - clip.size();
      const std::uint64_t end =
          std::min({last, frames, first > std::numeric_limits<std::uint64_t>::max() - room ? std::numeric_limits<std::uint64_t>::max() : first + room});
      if (first < end) read_frames(first, end - first, clip);
    }
    const double secs = static_cast<double>(clip.size()) / 16000;
    // 39999 samples are dropped and 40000 are kept. This also covers a speaker for whom nothing
    // could be read.
    if (clip.size() < k_clip_min_samples) {
      log_line(fmt::format("[meeting_transcription] extract_speaker_clips speaker={} skipped short audio_secs={:.2f}",
                           speaker, secs));
      continue;
    }
    const auto wav = audio::encode_wav_16k_mono(clip);
    speaker_clip c{speaker, common::base64_encode(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()))};
    log_line(fmt::format("[meeting_transcription] extract_speaker_clips speaker={} clip_secs={:.2f} bytes={}", speaker,
                         secs, wav.size()));
    clips.push_back(std::move(c));
  }
  log_line(fmt::format("[meeting_transcription] extract_speaker_clips complete clip_count={}", clips.size()));
  return clips;
}

nlohmann::json write_speaker_clips(const std::vector<speaker_clip>& clips) {
  auto out = nlohmann::json::array();
  for (const auto& c : clips) out.push_back({{"speaker_id", c.speaker_id}, {"audio_b64", c.audio_b64}});
  return out;
}

}  // namespace qbk::meeting
