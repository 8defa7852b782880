// Writes the page typings of the command table (the table assembled from the
// modules' declarations, as the app assembles it) to the path given; the
// commands keep the order the file already lists them in.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/modules.hpp"
#include "bridge/command_types_ts.hpp"
#include "bridge/dispatch.hpp"
#include "audio/recording.hpp"
#include "interview/assistant.hpp"
#include "meeting/capture.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "updater/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.ts>\n", argv[0]);
    return 2;
  }
  std::string previous;
  if (std::ifstream in(argv[1], std::ios::binary); in) {
    previous.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The owners the handlers keep; none runs here.
  qbk::audio::dictation_recorder dictation;
  qbk::meeting::recorder meeting;
  qbk::interview::assistant interview(meeting);
  qbk::oauth_loopback::signin_listeners signin;
  qbk::updater::update_runner updates;
  const qbk::bridge::command_dispatcher commands(
      qbk::app::command_declarations({dictation, meeting, interview, signin, updates}));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << qbk::bridge::command_types_ts(commands.table(), previous);
  out.close();
  if (!out) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
