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
#include "meeting/interview_tracks.hpp"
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

// What keeping one recording came to: the record to list (written now, or
// already there), and whether its entry is to be replaced or only added
// when missing.
struct kept_record {
  meeting_summary record;
  bool replace_entry = true;
};

// Caller holds the meeting-files lock. Writes (or checks) the record of a
// recording to keep; its entry is the caller's (one index write for all).
// nullopt: a transcribed meeting, nothing to keep.
result<std::optional<kept_record>> keep_record_locked(const fs::path& dir, const unfinished_recording& r) {
  const fs::path record_path = dir / (r.meeting_id + ".json");
  meeting_summary m;
  auto existing = meeting::read_meeting_record(dir, r.meeting_id);
  if (existing) {
    if (existing->transcription_status != k_not_transcribed) return std::nullopt;  // transcribed: nothing to keep
    m = *existing;
    if (r.error) m.transcription_error = r.error;
    if (r.microphone_track && !m.candidate_wav_path) m.candidate_wav_path = path_text(*r.microphone_track);
    // The record is as it should be; its entry may still be missing.
    if (m == *existing) return kept_record{std::move(m), false};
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
    // the capture's own microphone track (named after it), else the track
    // recorded beside it, found by when it started.
    if (!m.candidate_wav_path) {
      const fs::path own = dir / ("candidate-" + r.meeting_id + ".wav");
      std::error_code ec;
      if (fs::is_regular_file(fs::symlink_status(own, ec))) {
        m.candidate_wav_path = path_text(own);
      } else if (auto mic = microphone_track_beside(dir, *facts)) {
        m.candidate_wav_path = path_text(*mic);
      }
    }
  } else {
    // Unreadable now (a passing error) or not a record we read: written over, it would be lost.
    return fail(existing.error());
  }
  if (auto w = meeting::write_meeting_file(record_path, write_meeting_summary_file(m)); !w) {
    return fail("meeting", "Failed to write meeting: " + w.error().message);
  }
  return kept_record{std::move(m), true};
}

// Caller holds the meeting-files lock. Lists the kept records in one write
// of the index (none when nothing changes).
result<void> list_kept_locked(const fs::path& dir, const std::vector<kept_record>& kept) {
  if (kept.empty()) return {};
  return meeting::change_meetings_index(dir, "Failed to write meetings index: ", [&](auto& list) {
    std::map<std::string, const kept_record*> by_id;
    for (const auto& k : kept) by_id[k.record.meeting_id] = &k;
    std::set<std::string> listed;
    bool changed = false;
    std::erase_if(list, [&](const meeting_index_entry& e) {
      auto it = by_id.find(e.meeting_id);
      if (it == by_id.end()) return false;
      listed.insert(e.meeting_id);
      const bool replace = it->second->replace_entry;
      changed = changed || replace;
      return replace;
    });
    for (const auto& k : kept) {
      if (!k.replace_entry && listed.contains(k.record.meeting_id)) continue;
      list.push_back(meeting::index_entry_of(k.record));
      changed = true;
    }
    if (changed) meeting::sort_newest_first(list);
    return changed;
  });
}

// Whether keeping may still work later: the track is there.
bool worth_waiting(const unfinished_recording& r) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(r.track, ec));
}

// Caller holds the meeting-files lock. Remembers a recording that could not
// be kept, for the next read of the library.
void wait_to_keep(meeting_files& files, const unfinished_recording& r) {
  auto& waiting = files.waiting_to_be_kept();
  for (auto& w : waiting) {
    if (w.meeting_id != r.meeting_id) continue;
    if (r.error) w.error = r.error;
    if (r.microphone_track) w.microphone_track = r.microphone_track;
    return;
  }
  waiting.push_back(r);
}

// Caller holds the meeting-files lock. Keeps every recording, listing them
// (and `also_list`) with one index write; those that could not be kept (a
// full disk) wait for the next read of the library. Answers the failure of
// each one not kept, by id; `listed` says whether the index write (if any)
// worked.
std::map<std::string, qbk::error> keep_all_locked(meeting_files& files, const fs::path& dir,
                                                  const std::vector<unfinished_recording>& recordings,
                                                  std::vector<kept_record> also_list = {}, bool* listed_all = nullptr) {
  std::map<std::string, qbk::error> failures;
  std::vector<kept_record> kept = std::move(also_list);
  std::vector<const unfinished_recording*> kept_from;
  for (const auto& r : recordings) {
    auto k = keep_record_locked(dir, r);
    if (!k) {
      failures.emplace(r.meeting_id, k.error());
      if (worth_waiting(r)) wait_to_keep(files, r);
    } else if (*k) {
      kept.push_back(std::move(**k));
      kept_from.push_back(&r);
    }
  }
  auto listed = list_kept_locked(dir, kept);
  if (listed_all) *listed_all = listed.has_value();
  if (!listed) {
    for (const auto* r : kept_from) {
      failures.emplace(r->meeting_id, listed.error());
      if (worth_waiting(*r)) wait_to_keep(files, *r);
    }
  }
  return failures;
}

// The meetings whose records are newer than the index: a crash between
// writing a record and its entry leaves the record out of the list. Their
// records, to list with the rest.
std::vector<kept_record> records_left_out(const fs::path& dir, const std::vector<std::string>& record_ids) {
  std::error_code ec;
  const auto index_written = fs::last_write_time(dir / "index.json", ec);
  bool newer = ec.value() != 0;  // no index: every record counts
  for (const auto& id : record_ids) {
    if (newer) break;
    const auto t = fs::last_write_time(dir / (id + ".json"), ec);
    newer = !ec && t > index_written;
  }
  std::vector<kept_record> out;
  if (!newer || record_ids.empty()) return out;
  auto list = meeting::load_meetings_index(dir);
  if (!list) {
    log_line(fmt::format("{} could not list the records left out of the index: {}", k_log, list.error().describe()));
    return out;
  }
  std::set<std::string> listed;
  for (const auto& e : *list) listed.insert(e.meeting_id);
  for (const auto& id : record_ids) {
    if (listed.contains(id)) continue;
    auto record = meeting::read_meeting_record(dir, id);
    if (!record || record->meeting_id != id) continue;
    out.push_back({std::move(*record), false});
  }
  return out;
}

}  // namespace

result<void> keep_unfinished_meeting(meeting_files& files, const unfinished_recording& recording) {
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto lock = files.lock();
  auto failures = keep_all_locked(files, *dir, {recording});
  if (auto it = failures.find(recording.meeting_id); it != failures.end()) return fail(it->second);
  log_line(fmt::format("{} kept {} as a meeting not transcribed{}", k_log, recording.meeting_id,
                       recording.error ? ": " + common::escape_log_text(*recording.error) : std::string()));
  return {};
}

void keep_waiting_recordings(meeting_files& files, const fs::path& dir) {
  auto& waiting = files.waiting_to_be_kept();
  if (waiting.empty()) return;
  std::vector<unfinished_recording> tried;
  tried.swap(waiting);
  std::erase_if(tried, [](const unfinished_recording& r) { return !worth_waiting(r); });
  // Those that fail again are back in the list.
  const auto failures = keep_all_locked(files, dir, tried);
  const std::size_t kept = tried.size() - failures.size();
  if (kept) log_line(fmt::format("{} kept {} recordings that could not be kept before", k_log, kept));
}

meetings_folder_scan scan_meetings_folder() {
  meetings_folder_scan scan;
  auto dir = common::meetings_dir();
  if (!dir) return scan;
  scan.dir = *dir;
  std::error_code ec;
  for (auto it = fs::directory_iterator(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // The kind as the listing gave it (no further look at each file).
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const fs::path p = it->path();
    scan.files.push_back(p);
    const std::string stem = p.stem().string();
    const std::string ext = p.extension().string();
    std::string_view track_id = stem;
    if (ext == ".wav" && track_id.starts_with("candidate-")) track_id.remove_prefix(10);
    auto id = meeting::validate_meeting_id(track_id);
    if (!id || *id != track_id) continue;
    if (ext == ".wav") scan.tracks.push_back(p);
    if (track_id != stem) continue;
    if (ext == ".wav") scan.meeting_tracks.push_back(stem);
    if (ext == ".json") scan.records.push_back(stem);
    if (ext == ".interview") scan.interviews.push_back(stem);
  }
  return scan;
}

void recover_unfinished_meetings(meeting_files& files, const meetings_folder_scan& scan) {
  if (scan.dir.empty()) return;
  const fs::path& dir = scan.dir;
  std::size_t tightened = 0;
  for (const auto& p : scan.files) {
    // Older versions made tracks 0644: both sides of a call, readable by
    // anyone. A file with another link is left alone (set_file_mode).
    if (auto changed = platform::set_file_mode(p, 0600); changed && *changed) ++tightened;
  }
  if (tightened) log_line(fmt::format("{} made {} meeting files owner-only", k_log, tightened));

  // An interview's audio is never a meeting: what an interview left goes.
  std::set<std::string> interviews(scan.interviews.begin(), scan.interviews.end());
  for (const auto& id : scan.interviews) discard_interview_capture(dir, id);

  const std::set<std::string> recorded(scan.records.begin(), scan.records.end());
  std::vector<unfinished_recording> leftovers;
  for (const auto& id : scan.meeting_tracks) {
    if (recorded.contains(id) || interviews.contains(id)) continue;
    const fs::path track = dir / (id + ".wav");
    std::error_code ec;
    // A file with another name elsewhere is no recording of ours.
    if (const auto links = fs::hard_link_count(track, ec); ec || links != 1) {
      log_line(fmt::format("{} {}.wav has other links; left as it is", k_log, id));
      continue;
    }
    if (!facts_of(track)) {
      log_line(fmt::format("{} {}.wav is no readable recording; left as it is", k_log, id));
      continue;
    }
    leftovers.push_back({id, track, std::nullopt, std::nullopt});
  }

  auto lock = files.lock();
  std::vector<kept_record> left_out = records_left_out(dir, scan.records);
  const std::size_t left_out_count = left_out.size();
  if (leftovers.empty() && left_out.empty()) return;
  // One index write for the records left out and every recording kept.
  bool listed = true;
  const auto failures = keep_all_locked(files, dir, leftovers, std::move(left_out), &listed);
  for (const auto& [id, e] : failures) {
    log_line(fmt::format("{} could not keep the recording {} (tried again when the library is read): {}", k_log, id,
                         e.describe()));
  }
  if (left_out_count && !listed) {
    log_line(fmt::format("{} could not list the {} records left out of the index", k_log, left_out_count));
  } else if (left_out_count) {
    log_line(fmt::format("{} listed {} saved meetings that were missing from the index", k_log, left_out_count));
  }
  if (!leftovers.empty()) {
    log_line(fmt::format("{} kept {} unfinished recordings as meetings not transcribed", k_log,
                         leftovers.size() - failures.size()));
  }
}

void recover_unfinished_meetings(meeting_files& files) { recover_unfinished_meetings(files, scan_meetings_folder()); }

}  // namespace qbk::meeting
