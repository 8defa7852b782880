#include "meeting/track_merge.hpp"

#include <fmt/format.h>

#include "audio/wav.hpp"
#include "platform/crypto.hpp"
#include "platform/sibling_file.hpp"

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
  // Written beside the output and renamed over it: an earlier mix (or
  // whatever was planted under its name, a hard link to a file elsewhere
  // included) is replaced, never written through, and a failed merge leaves
  // it as it was. Hidden and ending in .tmp, so no listing of the folder
  // takes it for a track.
  const auto temp = output.parent_path() / fmt::format(".{}.{}.tmp", output.filename().string(), platform::random_hex(8));
  auto written = [&]() -> result<void> {
    auto out = audio::wav_file_writer::create(temp, spec);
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
  }();
  if (written) written = platform::rename_and_sync(temp, output);
  if (!written) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  }
  return written;
}

}  // namespace qbk::meeting
