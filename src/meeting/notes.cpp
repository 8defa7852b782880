/*
 * Renders a meeting as Markdown notes and applies later changes to what is stored about it.
 * rename_speaker reads the JSON record, changes it, writes it back and then renders the notes from
 * that same record, so both show the same names. It and update_meetings_index hold the
 * meeting-files lock from before their read until their last write. The rendering helpers touch no
 * files and need no lock.
 */
#include "meeting/notes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "meeting/files.hpp"
#include "meeting/index.hpp"
#include "meeting/names.hpp"
#include "common/paths.hpp"
#include "meeting/text.hpp"
#include "platform/files.hpp"

namespace qbk::meeting {
namespace {

namespace fs = std::filesystem;
using common::log_line;

// Records and notes are small; anything bigger than this is not ours.
constexpr std::size_t k_max_record_bytes = 64u * 1024 * 1024;

// Converting a double outside the target's range is undefined behaviour in C++, so both ends are
// cut off before the cast. The test is written as !(v > 0) because each comparison with NaN is
// false.
std::uint32_t saturating_count(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Only the message of the original error is carried over; the new error is raised under "meeting".
unexpected_error prefixed(std::string_view prefix, const error& e) {
  return fail("meeting", std::string(prefix) + e.message);
}

}  // namespace

std::string duration_text(double duration_secs) {
  const std::uint32_t m = saturating_count(std::floor(duration_secs / 60));
  const std::uint32_t s = saturating_count(std::floor(std::fmod(duration_secs, 60)));
  return m != 0 ? fmt::format("{}m {}s", m, s) : fmt::format("{}s", s);
}

std::string speaker_label(std::uint32_t speaker, const name_map& names) {
  if (auto it = names.find(std::to_string(speaker)); it != names.end() && !it->second.empty()) return it->second;
  return fmt::format("Speaker {}", speaker);
}

std::string render_meeting_markdown(const std::string& title, const std::string& summary,
                                    const std::vector<std::string>& key_decisions,
                                    const std::vector<std::string>& action_items, const std::string& transcript,
                                    const std::string& display_time, double duration_secs,
                                    const std::vector<utterance>& utterances, const name_map& speaker_names) {
  std::string md;
  md += fmt::format("# {}\n\n", title);
  // The two spaces before the line feed are a Markdown hard break; without them the date and the
  // duration would run together in one paragraph.
  md += fmt::format("**Date:** {}  \n", display_time);
  md += fmt::format("**Duration:** {}\n\n", duration_text(duration_secs));
  if (!utterances.empty()) md += fmt::format("**Speakers:** {}\n\n", distinct_speakers(utterances));
  md += "## Summary\n\n" + summary + "\n\n";
  if (!key_decisions.empty()) {
    md += "## Key Decisions\n\n";
    for (const auto& d : key_decisions) md += fmt::format("- {}\n", d);
    md += "\n";
  }
  if (!action_items.empty()) {
    md += "## Action Items\n\n";
    for (const auto& a : action_items) md += fmt::format("- [ ] {}\n", a);
    md += "\n";
  }
  md += "## Transcript\n\n";
  // Speaker turns take precedence over the plain transcript, which is printed only when there are
  // none.
  if (!utterances.empty()) {
    for (const auto& u : utterances) md += fmt::format("**{}:** {}\n\n", speaker_label(u.speaker, speaker_names), u.text);
  } else {
    md += transcript + "\n";
  }
  return md;
}

result<void> update_meetings_index(meeting_files& files, const fs::path& dir, const meeting_index_entry& entry) {
  auto lock = files.lock();
  return meeting::change_meetings_index(dir, "Failed to write index: ", [&](std::vector<meeting_index_entry>& list) {
    // Removing the old entry first makes a repeated call for the same meeting replace it instead
    // of listing it twice.
    std::erase_if(list, [&](const meeting_index_entry& e) { return e.meeting_id == entry.meeting_id; });
    list.push_back(entry);
    meeting::sort_newest_first(list);
    return true;
  });
}

result<void> rename_speaker(meeting_files& files, std::string_view meeting_id, const std::string& speaker_id,
                            const std::string& new_name) {
  auto id = meeting::validate_meeting_id(meeting_id);
  if (!id) return fail(id.error());
  auto record_path = meeting::meeting_file_path(*id, "json");
  if (!record_path) return fail(record_path.error());
  // Taken before the record is read, so that another rename cannot write between this read and the
  // writes below and have its name lost.
  auto lock = files.lock();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*record_path, ec))) return fail("meeting", "Meeting not found: " + *id);
  auto text = platform::read_file(*record_path, k_max_record_bytes);
  if (!text) return prefixed("Failed to read meeting: ", text.error());
  auto record = read_meeting_summary(*text);
  if (!record) return prefixed("Failed to parse meeting: ", record.error());

  // Stored before the transcript is rebuilt, since speaker_label looks the name up there. An empty
  // new name brings back the "Speaker 2" form.
  record->speaker_names.insert_or_assign(speaker_id, new_name);
  // A record without turns keeps its transcript as it is, because there is nothing to rebuild it
  // from.
  if (!record->utterances.empty()) {
    std::string transcript;
    for (const auto& u : record->utterances) {
      // Comparing addresses finds the first turn, so line feeds stand only between turns: "Ana:
      // Hi", a line feed, "Speaker 2: Hello".
      if (&u != &record->utterances.front()) transcript += '\n';
      transcript += speaker_label(u.speaker, record->speaker_names) + ": " + u.text;
    }
    record->transcript = std::move(transcript);
  }
  // The record goes first, as the notes can be rendered again from it. If the notes then fail to
  // write, the new name is already saved and repeating the call renders them anew.
  if (auto r = meeting::write_meeting_file(*record_path, write_meeting_summary_file(*record)); !r) {
    return prefixed("Failed to write meeting: ", r.error());
  }
  auto notes_path = meeting::meeting_file_path(*id, "md");
  if (!notes_path) return fail(notes_path.error());
  const auto& m = *record;
  const std::string md = render_meeting_markdown(m.title, m.summary, m.key_decisions, m.action_items, m.transcript,
                                                 m.display_time, m.duration_secs, m.utterances, m.speaker_names);
  if (auto r = meeting::write_meeting_file(*notes_path, md); !r) return prefixed("Failed to write markdown: ", r.error());
  return {};
}

result<void> cleanup_meeting_wav(std::string_view wav_path) {
  if (common::trim_unicode_space(wav_path).empty()) return {};
  auto path = meeting::resolve_meeting_audio_path(wav_path);
  if (!path) return fail(path.error());
  const std::string shown = path_text(*path);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present.
  if (!fs::exists(fs::symlink_status(*path, ec))) {
    log_line("[meeting_transcription] cleanup skipped (already missing): " + shown);
    return {};
  }
  // remove also returns false, with ec clear, when the file vanished after the check above; only a
  // set ec is a failure.
  if (!fs::remove(*path, ec) && ec) {
    return fail("os", fmt::format("Failed to delete WAV artifact {}: {}", shown, ec.message()));
  }
  log_line("[meeting_transcription] cleaned up WAV artifact: " + shown);
  return {};
}

}  // namespace qbk::meeting
