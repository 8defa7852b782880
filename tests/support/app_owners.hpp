// The owners src/app creates, for a test program that registers every
// module's commands (app::register_modules).
#pragma once

#include "app/modules.hpp"
#include "audio/recording.hpp"
#include "interview/assistant.hpp"
#include "meeting/capture.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "updater/updater.hpp"

namespace qbk::test {

// The first call makes them; they are never destroyed, as the dispatcher's
// commands that hold them live until the program exits. Idle owners run no
// thread. Main thread.
inline const app::module_owners& process_owners() {
  struct owners {
    audio::dictation_recorder dictation;
    meeting::recorder meeting;
    interview::assistant interview{meeting};
    oauth_loopback::signin_listeners signin;
    updater::update_runner updates;
    app::module_owners refs{dictation, meeting, interview, signin, updates};
  };
  static auto* made = new owners;  // never deleted: see above
  return made->refs;
}

}  // namespace qbk::test
