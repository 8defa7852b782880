/*
 * Binds the generic JSON reader and writer to the meeting record types, whose key lists stand in
 * the header's record_spec tables, so a change of keys belongs there. What is saved to disk is
 * written pretty, the command result compact.
 */
#include "meeting/records.hpp"

#include <set>

namespace qbk::meeting {

using common::json_style;

result<transcribe_response> read_transcribe_response(std::string_view body) {
  return common::read_json_text<transcribe_response>(body);
}

result<meeting_summary> read_meeting_summary(std::string_view text) {
  return common::read_json_text<meeting_summary>(text);
}

result<std::vector<meeting_index_entry>> read_meeting_index(std::string_view text) {
  return common::read_json_text<std::vector<meeting_index_entry>>(text);
}

result<utterance> read_utterance_value(const nlohmann::json& value) {
  return common::read_json_value<utterance>(value);
}

std::string write_meeting_summary_file(const meeting_summary& m) {
  return common::write_json(m, json_style::pretty);
}

std::string write_meeting_summary_ipc(const meeting_summary& m) { return common::write_json(m); }

std::string write_meeting_index(const std::vector<meeting_index_entry>& entries) {
  return common::write_json(entries, json_style::pretty);
}

std::uint32_t distinct_speakers(const std::vector<utterance>& turns) {
  // The set drops repeats: turns by speakers 0, 3 and 0 count as 2, and no turns as 0.
  std::set<std::uint32_t> s;
  for (const auto& u : turns) s.insert(u.speaker);
  return static_cast<std::uint32_t>(s.size());
}

}  // namespace qbk::meeting
