/*
 * Turns each result message of the speech stream into page events and keeps the finished lines.
 * The first alternative of a message feeds two separate steps: a final result becomes a stored
 * line and is then sent to the pages, while the speaker lists are refreshed from interim and final
 * results alike. Speaker state lives in the caller's tracker, so it lasts as long as that tracker,
 * whereas the lines sit in a list that other threads may read under its mutex.
 */
#include "meeting/live_transcript.hpp"

#include <algorithm>
#include <deque>

#include "common/text.hpp"
#include "bridge/events.hpp"

namespace qbk::meeting {
namespace {

bool blank(std::string_view s) { return common::trim_unicode_space(s).empty(); }

}  // namespace

nlohmann::ordered_json to_json(const TranscriptLine& line) {
  nlohmann::ordered_json j;
  j["speaker"] = line.speaker;
  j["text"] = line.text;
  return j;
}

nlohmann::ordered_json to_json(const MeetingSpeakers& s) {
  nlohmann::ordered_json j;
  j["detected"] = s.detected;
  j["active"] = s.active;
  return j;
}

void handle_stream_results(const speech_stream::ListenResponse& response, SpeakerTracker& tracker,
                           live_transcript& transcript) {
  if (!response.channel) return;
  auto channel = speech_stream::read_listen_channel(*response.channel);
  if (!channel || channel->alternatives.empty()) return;
  const speech_stream::ListenAlternative& alt = channel->alternatives.front();
  static const std::vector<speech_stream::ListenWord> no_words;
  const auto& words = alt.words ? *alt.words : no_words;

  if (response.is_final.value_or(false)) {
    std::string text;
    if (alt.transcript && !blank(*alt.transcript)) {
      text = *alt.transcript;
    } else {
      // Without a usable transcript the line is built from the words, skipping entries that have
      // no text: "good" and "morning" give "good morning".
      for (const auto& w : words) {
        if (!w.word) continue;
        if (!text.empty()) text += ' ';
        text += *w.word;
      }
    }
    if (!blank(text)) {
      TranscriptLine line{0, std::move(text)};
      // The last word that names a speaker labels the whole line, so speakers 0, 0, 1 give 1; with
      // none named it stays 0.
      for (auto it = words.rbegin(); it != words.rend(); ++it) {
        if (it->speaker) {
          line.speaker = *it->speaker;
          break;
        }
      }
      transcript.add(line);
      (void)bridge::emit_event("meeting-transcript-chunk", nlohmann::json::parse(to_json(line).dump()));
    }
  }

  std::vector<std::pair<std::uint32_t, double>> pairs;
  for (const auto& w : words)
    if (w.speaker && w.end) pairs.emplace_back(*w.speaker, *w.end);
  if (pairs.empty()) return;

  std::vector<std::uint32_t> in_chunk;
  for (const auto& p : pairs) in_chunk.push_back(p.first);

  MeetingSpeakers out;
  {
    std::lock_guard lock(tracker.detected_mutex);
    tracker.detected.insert(in_chunk.begin(), in_chunk.end());
    out.detected.assign(tracker.detected.begin(), tracker.detected.end());
  }
  {
    std::lock_guard lock(tracker.recent_mutex);
    tracker.recent.insert(tracker.recent.end(), pairs.begin(), pairs.end());
    // The maximum is searched over all entries because a later message can carry earlier word
    // ends.
    double newest = 0.0;
    bool first = true;
    for (const auto& p : tracker.recent) {
      if (first || p.second > newest) newest = p.second;
      first = false;
    }
    if (newest < 0.0) newest = 0.0;
    // Keeps the last second of speech, bounds included: with ends 3.2, 4.0 and 5.0 the cutoff is
    // 4.0 and only 3.2 goes.
    std::erase_if(tracker.recent, [&](const auto& p) { return p.second < newest - 1.0; });
    std::set<std::uint32_t> active;
    for (const auto& p : tracker.recent) active.insert(p.first);
    out.active.assign(active.begin(), active.end());
  }
  (void)bridge::emit_event("meeting-speakers", nlohmann::json::parse(to_json(out).dump()));
}

void emit_transcript_notice(std::string_view text) {
  const TranscriptLine line{0, std::string(text)};
  (void)bridge::emit_event("meeting-transcript-chunk", nlohmann::json::parse(to_json(line).dump()));
}

void live_transcript::add(TranscriptLine line) {
  std::lock_guard lock(m_);
  lines_.push_back(std::move(line));
  // Lines arrive singly, so dropping one is enough to restore the limit.
  if (lines_.size() > live_transcript_max_lines) lines_.pop_front();
}

void live_transcript::clear() {
  std::lock_guard lock(m_);
  lines_.clear();
}

std::vector<TranscriptLine> live_transcript::snapshot() const {
  std::lock_guard lock(m_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace qbk::meeting
