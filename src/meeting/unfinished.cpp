#include "meeting/unfinished.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "audio/wav.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "meeting/transcription.hpp"
#include "meeting/records.hpp"
#include "meeting/text.hpp"
#include "meeting/files.hpp"
#include "meeting/index.hpp"
#include "meeting/names.hpp"
#include "platform/file_streams.hpp"
#include "platform/files.hpp"

namespace qbk::meeting {
namespace {

namespace fs = std::filesystem;
using common::log_line;
using clock = std::chrono::system_clock;

constexpr const char* k_log = "[meeting_transcription]";

// A microphone track belongs to the system track whose recording started
// this close to its own: both start within a fraction of a second of each
// other, and the estimate from the last write and the length is off by at
// most the writers' flush interval.
constexpr double k_pairing_window_secs = 5.0;

struct track_facts {
  double duration_secs = 0;
  clock::time_point last_write{};
};

// Length and last write of a track; nullopt when it is no WAV file we can
// read (a crash before its header, a foreign file).
std::optional<track_facts> facts_of(const fs::path& track) {
  auto reader = audio::wav_file_reader::open(track);
  if (!reader) return std::nullopt;
  const auto& spec = reader->spec();
  if (spec.channels == 0 || spec.sample_rate == 0) return std::nullopt;
  std::error_code ec;
  const auto written = fs::last_write_time(track, ec);
  if (ec) return std::nullopt;
  track_facts f;
  f.duration_secs = static_cast<double>(reader->sample_count() / spec.channels) / spec.sample_rate;
  f.last_write = std::chrono::time_point_cast<clock::duration>(std::chrono::file_clock::to_sys(written));
  return f;
}

double start_secs(const track_facts& f) {
  return std::chrono::duration<double>(f.last_write.time_since_epoch()).count() - f.duration_secs;
}

// The microphone track recorded beside a system track: the candidate track
// of the folder whose recording started nearest to it, within the window.
std::optional<fs::path> microphone_track_beside(const fs::path& dir, const track_facts& track) {
  std::optional<fs::path> best;
  double best_d = k_pairing_window_secs;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    const std::string stem = p.stem().string();
    if (p.extension() != ".wav" || !stem.starts_with("candidate-") || !meeting::validate_meeting_id(stem.substr(10))) continue;
    auto f = facts_of(p);
    if (!f) continue;
    const double d = std::abs(start_secs(track) - start_secs(*f));
    if (d <= best_d) {
      best = p;
      best_d = d;
    }
  }
  return best;
}

meeting_summary new_record(const unfinished_recording& r, const track_facts& f) {
  meeting_summary m;
  m.meeting_id = r.meeting_id;
  m.title = k_unfinished_title;
  m.capture_audio_path = path_text(r.track);
  m.duration_secs = f.duration_secs;
  m.timestamp = rfc3339_utc(f.last_write);
  m.display_time = display_time_local(f.last_write);
  m.transcription_status = std::string(k_not_transcribed);
  m.transcription_error = r.error;
  if (r.microphone_track) m.candidate_wav_path = path_text(*r.microphone_track);
  return m;
}

// Caller holds the meeting-files lock.
result<void> keep_locked(const fs::path& dir, const unfinished_recording& r) {
  const fs::path record_path = dir / (r.meeting_id + ".json");
  meeting_summary m;
  auto existing = meeting::read_meeting_record(dir, r.meeting_id);
  if (existing) {
    if (existing->transcription_status != k_not_transcribed) return {};  // transcribed: nothing to keep
    m = *existing;
    if (r.error) m.transcription_error = r.error;
    if (r.microphone_track && !m.candidate_wav_path) m.candidate_wav_path = path_text(*r.microphone_track);
    if (m == *existing) {
      // The record is as it should be; its entry may still be missing.
      return meeting::change_meetings_index(dir, "Failed to write meetings index: ", [&](auto& list) {
        for (const auto& e : list)
          if (e.meeting_id == m.meeting_id) return false;
        list.push_back(meeting::index_entry_of(m));
        meeting::sort_newest_first(list);
        return true;
      });
    }
  } else if (existing.error().code == platform::file_missing_code()) {
    // The header of a track the app could not finish is completed first, so
    // its length is known (and a later transcription gets all of it).
    if (auto repaired = audio::repair_wav_header(r.track); !repaired) {
      log_line(fmt::format("{} could not check the header of {}: {}", k_log, path_text(r.track),
                           repaired.error().describe()));
    }
    auto facts = facts_of(r.track);
    if (!facts) return fail("meeting", "Failed to read WAV file: " + path_text(r.track));
    m = new_record(r, *facts);
    // A failed capture stops its microphone itself, so the stop names none:
    // the track recorded beside it is found by when it started.
    if (!m.candidate_wav_path) {
      if (auto mic = microphone_track_beside(dir, *facts)) m.candidate_wav_path = path_text(*mic);
    }
  } else {
    // Unreadable now (a passing error) or not a record we read: written over, it would be lost.
    return fail(existing.error());
  }
  if (auto w = meeting::write_meeting_file(record_path, write_meeting_summary_file(m)); !w) {
    return fail("meeting", "Failed to write meeting: " + w.error().message);
  }
  return meeting::change_meetings_index(dir, "Failed to write meetings index: ", [&](auto& list) {
    std::erase_if(list, [&](const meeting_index_entry& e) { return e.meeting_id == m.meeting_id; });
    list.push_back(meeting::index_entry_of(m));
    meeting::sort_newest_first(list);
    return true;
  });
}

// The meetings whose records are newer than the index: a crash between
// writing a record and its entry leaves the record out of the list.
void list_records_left_out(const fs::path& dir, const std::vector<std::string>& record_ids) {
  std::error_code ec;
  const auto index_written = fs::last_write_time(dir / "index.json", ec);
  bool newer = ec.value() != 0;  // no index: every record counts
  for (const auto& id : record_ids) {
    if (newer) break;
    const auto t = fs::last_write_time(dir / (id + ".json"), ec);
    newer = !ec && t > index_written;
  }
  if (!newer || record_ids.empty()) return;
  std::size_t added = 0;
  auto changed = meeting::change_meetings_index(dir, "Failed to write meetings index: ", [&](auto& list) {
    std::set<std::string> listed;
    for (const auto& e : list) listed.insert(e.meeting_id);
    for (const auto& id : record_ids) {
      if (listed.contains(id)) continue;
      auto record = meeting::read_meeting_record(dir, id);
      if (!record || record->meeting_id != id) continue;
      list.push_back(meeting::index_entry_of(*record));
      ++added;
    }
    meeting::sort_newest_first(list);
    return added != 0;
  });
  if (!changed) log_line(fmt::format("{} could not list the records left out of the index: {}", k_log, changed.error().describe()));
  if (added) log_line(fmt::format("{} listed {} saved meetings that were missing from the index", k_log, added));
}

}  // namespace

result<void> keep_unfinished_meeting(meeting_files& files, const unfinished_recording& recording) {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto lock = files.lock();
  auto kept = keep_locked(*dir, recording);
  if (kept) {
    log_line(fmt::format("{} kept {} as a meeting not transcribed{}", k_log, recording.meeting_id,
                         recording.error ? ": " + common::escape_log_text(*recording.error) : std::string()));
  }
  return kept;
}

void recover_unfinished_meetings(meeting_files& files) {
  auto dir = common::meetings_dir();
  if (!dir) return;
  std::vector<std::string> tracks, records;
  std::size_t tightened = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    // Older versions made tracks 0644: both sides of a call, readable by anyone.
    if (auto changed = platform::set_file_mode(p, 0600); changed && *changed) ++tightened;
    const std::string stem = p.stem().string();
    const std::string ext = p.extension().string();
    auto id = meeting::validate_meeting_id(stem);
    if (!id || *id != stem) continue;
    if (ext == ".wav") tracks.push_back(stem);
    if (ext == ".json") records.push_back(stem);
  }
  if (tightened) log_line(fmt::format("{} made {} meeting files owner-only", k_log, tightened));

  auto lock = files.lock();
  list_records_left_out(*dir, records);

  const std::set<std::string> recorded(records.begin(), records.end());
  struct leftover {
    std::string id;
    track_facts facts;
  };
  std::vector<leftover> leftovers;
  for (const auto& id : tracks) {
    if (recorded.contains(id)) continue;
    auto f = facts_of(*dir / (id + ".wav"));
    if (!f) {
      log_line(fmt::format("{} {}.wav is no readable recording; left as it is", k_log, id));
      continue;
    }
    leftovers.push_back({id, *f});
  }
  if (leftovers.empty()) return;

  for (const auto& l : leftovers) {
    const unfinished_recording r{l.id, *dir / (l.id + ".wav"), std::nullopt, std::nullopt};
    if (auto kept = keep_locked(*dir, r); !kept) {
      log_line(fmt::format("{} could not keep the recording {}: {}", k_log, l.id, kept.error().describe()));
    } else {
      log_line(fmt::format("{} kept the unfinished recording {} ({:.1f}s) as a meeting not transcribed", k_log, l.id,
                           l.facts.duration_secs));
    }
  }
}

}  // namespace qbk::meeting
