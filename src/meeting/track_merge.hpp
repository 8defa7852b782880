// The two tracks of a meeting merged into one two-channel file for the
// upload: channel 0 the session microphone (candidate-<uuid>.wav), channel 1
// the system audio (<id>.wav), aligned at their first samples; the shorter
// track's channel carries silence once it has ended.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace qbk::meeting {

inline constexpr const char* k_tracks_not_16k_mono = "Recording tracks must be 16 kHz mono PCM";

// any thread (blocks until the file is written). Streams: one sample of each
// track per frame through the buffered reader and writer, so memory stays
// constant whatever the meeting's length. Replaces `output` whole (a
// temporary sibling renamed over it), never writing through what was there.
// Failures: the WAV reader's and writer's texts (audio/wav.hpp), those of the
// rename, or k_tracks_not_16k_mono. On any failure `output` is as it was.
result<void> merge_meeting_tracks(const std::filesystem::path& system_track, const std::filesystem::path& mic_track,
                                  const std::filesystem::path& output);

}  // namespace qbk::meeting
