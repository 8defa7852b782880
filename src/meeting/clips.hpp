// Short voice samples of each speaker of a saved meeting, for recognising
// speakers by voice: each speaker's turns concatenated in time order, up to
// 60 s, as a small mono 16 kHz WAV file in Base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "meeting/records.hpp"

namespace qbk::meeting {

inline constexpr std::uint64_t k_clip_cap_samples = 960000;  // 60 s
inline constexpr std::uint64_t k_clip_min_samples = 40000;   // 2.5 s

struct speaker_clip {
  std::uint32_t speaker_id = 0;
  std::string audio_b64;  // a whole WAV file, standard Base64 with padding
};

// Any thread; reads the file. The page passes the saved record's
// capture_audio_path, which is the two-channel mix when a microphone track
// was merged: a 16 kHz 16-bit two-channel file is therefore downmixed (both
// voices of the meeting) rather than refused; one-channel files are used as
// they are. Clips come back by ascending speaker number; speakers with under
// 2.5 s of audio get none. Failures: those of resolve_meeting_audio_path,
// "Failed to open WAV: {}", "Unexpected WAV format: {}ch {}Hz {}bit".
result<std::vector<speaker_clip>> extract_speaker_clips(std::string_view wav_path,
                                                        const std::vector<utterance>& utterances);

nlohmann::json write_speaker_clips(const std::vector<speaker_clip>& clips);

}  // namespace qbk::meeting
