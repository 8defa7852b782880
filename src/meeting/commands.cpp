/*
 * Joins the command lists of the library, capture, microphone and transcription into one, and runs
 * their start-up hooks on the same recorder.
 */
#include "meeting/commands.hpp"

#include <iterator>

#include "meeting/capture.hpp"
#include "meeting/files.hpp"
#include "meeting/live_stream.hpp"
#include "meeting/mic_track.hpp"
#include "meeting/transcription.hpp"

namespace qbk::meeting {

std::vector<bridge::command_declaration> meeting_commands(recorder& r) {
  std::vector<bridge::command_declaration> all;
  auto add = [&all](std::vector<bridge::command_declaration> part) {
    // The part is taken by value, so its declarations can be moved out instead of copied.
    all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  };
  add(meeting_files_commands(r.files()));
  add(meeting_capture_commands(r));
  add(session_mic_commands(r.mic()));
  add(meeting_transcription_commands(r));
  return all;
}

void connect_meeting(recorder& r) {
  connect_meeting_capture(r);
  connect_meeting_transcription(r);
  connect_session_mic(r.mic());
  register_live_stream(r);
}

}  // namespace qbk::meeting
