// The signals that ask the process to end: SIGTERM (what a session logout and
// `kill` send) and SIGINT (Ctrl+C in a terminal).
#pragma once

#include <functional>

namespace qbk::platform {

// ui thread, before the loop runs; once. From then on SIGTERM and SIGINT no
// longer end the process at once: `on_signal` runs on the ui thread, from its
// main loop, with the signal's number, so it may do anything a loop callback
// may (ask the loop to end, touch windows). A signal that comes while the loop
// does not run waits until it runs again.
void handle_termination_signals(std::function<void(int signal)> on_signal);

}  // namespace qbk::platform
