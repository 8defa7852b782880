/*
 * Deletes the files of an interview's capture as a group, with a marker file on disk deciding
 * whether a capture qualifies. Track paths are first reduced to a capture id, and each removal
 * starts by looking for that id's marker.
 */
#include "meeting/interview_tracks.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "meeting/names.hpp"
#include "platform/private_files.hpp"

namespace qbk::meeting {
namespace fs = std::filesystem;

fs::path interview_marker_path(const fs::path& dir, const std::string& id) { return dir / (id + ".interview"); }

result<void> mark_interview_capture(const fs::path& dir, const std::string& id, const std::string& session_id) {
  return platform::create_private_file(interview_marker_path(dir, id), session_id + "\n");
}

// Links are not followed, so a link under the marker's name does not count; a failed lookup also
// answers false.
bool is_interview_capture(const fs::path& dir, const std::string& id) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(interview_marker_path(dir, id), ec));
}

std::size_t discard_interview_capture(const fs::path& dir, const std::string& id) {
  if (!is_interview_capture(dir, id)) return 0;
  std::size_t removed = 0;
  std::error_code ec;
  for (const fs::path& p : {dir / (id + ".wav"), dir / ("candidate-" + id + ".wav"), dir / ("mix-" + id + ".wav"),
                            interview_marker_path(dir, id)}) {
    if (fs::remove(p, ec)) ++removed;
  }
  common::log_line(fmt::format("[meeting] removed the {} files of the interview capture {}", removed, id));
  return removed;
}

void discard_interview_tracks(const std::vector<fs::path>& tracks) {
  for (const auto& track : tracks) {
    // The stem is a view into the name: the name must outlive it.
    const std::string name = track.string();
    auto stem = meeting_track_stem(name);
    if (!stem) continue;
    std::string id(*stem);
    // Both candidate-abc.wav and mix-abc.wav lead to the id abc. A second track of the same
    // capture finds the marker already gone and removes nothing.
    if (id.starts_with("candidate-")) id.erase(0, 10);
    else if (id.starts_with("mix-")) id.erase(0, 4);
    discard_interview_capture(track.parent_path(), id);
  }
}

}  // namespace qbk::meeting
