#include "meeting/track_merge.hpp"

#include "audio/wav.hpp"

namespace qbk::meeting {

result<void> merge_meeting_tracks(const std::filesystem::path& system_track, const std::filesystem::path& mic_track,
                                  const std::filesystem::path& output) {
  auto sys = audio::wav_file_reader::open(system_track);
  if (!sys) return fail(sys.error());
  auto mic = audio::wav_file_reader::open(mic_track);
  if (!mic) return fail(mic.error());
  const auto& s = sys->spec();
  const auto& m = mic->spec();
  if (s != m || m.bits_per_sample != 16 || m.channels != 1 || m.sample_rate != 16000) {
    return fail("meeting", k_tracks_not_16k_mono);
  }
  auto spec = s;
  spec.channels = 2;
  auto out = audio::wav_file_writer::create(output, spec);
  if (!out) return fail(out.error());
  for (;;) {
    auto a = sys->next_i16();
    if (!a) return fail(a.error());
    auto b = mic->next_i16();
    if (!b) return fail(b.error());
    if (!*a && !*b) return out->finalize();
    if (auto w = out->write_sample(b->value_or(0)); !w) return w;
    if (auto w = out->write_sample(a->value_or(0)); !w) return w;
  }
}

}  // namespace qbk::meeting
