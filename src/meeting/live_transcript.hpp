// The live meeting transcript: result messages of the stream turned into
// finished lines ("meeting-transcript-chunk") and speaker lists
// ("meeting-speakers"), and the list of the newest 500 lines.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech_stream/listen_messages.hpp"

namespace qbk::meeting {

struct TranscriptLine {
  std::uint32_t speaker = 0;
  std::string text;
  bool operator==(const TranscriptLine&) const = default;
};
// {"speaker", "text"} in that order.
nlohmann::ordered_json to_json(const TranscriptLine& line);

struct MeetingSpeakers {
  std::vector<std::uint32_t> detected;
  std::vector<std::uint32_t> active;
};
nlohmann::ordered_json to_json(const MeetingSpeakers& s);

inline constexpr std::size_t live_transcript_max_lines = 500;

// The speaker state of one connection attempt: a fresh one per attempt, used
// by that attempt's reader only.
struct SpeakerTracker {
  std::mutex detected_mutex;
  std::set<std::uint32_t> detected;
  std::mutex recent_mutex;
  std::vector<std::pair<std::uint32_t, double>> recent;  // (speaker, word end), oldest first
};

// The newest live_transcript_max_lines lines of the running meeting's live
// transcript. The meeting's recorder keeps one (capture.hpp) and hands it to
// each capture's live-transcript thread; the copilot window reads it.
class live_transcript {
 public:
  // any thread. Appends, dropping the oldest line past the limit.
  void add(TranscriptLine line);
  // any thread. Empties the list (a meeting capture starts).
  void clear();
  // any thread. A copy of the lines, oldest first.
  std::vector<TranscriptLine> snapshot() const;

 private:
  mutable std::mutex m_;
  std::deque<TranscriptLine> lines_;
};

// The stream's thread. One result message: at most one line appended to
// `transcript` (and emitted) and at most one "meeting-speakers" event, in
// that order. Never fails: what it cannot use it skips.
void handle_stream_results(const speech_stream::ListenResponse& response, SpeakerTracker& tracker,
                           live_transcript& transcript);

// any thread. Sends `text` to the pages as a "meeting-transcript-chunk" line of
// speaker 0 without keeping it in the list: a notice about the live
// transcript itself (it stopped, it is back), shown where its lines are.
void emit_transcript_notice(std::string_view text);


}  // namespace qbk::meeting
