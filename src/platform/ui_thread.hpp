// Posting work to the GTK main thread.
#pragma once

#include <functional>

namespace qbk::platform {

// any thread; fire-and-forget. Runs fn on the ui thread from its main loop;
// a worker never waits for it (that deadlocks the day the ui thread waits on
// the worker).
void post_to_ui(std::function<void()> fn);

// any thread; true on the thread that runs the GTK main loop.
bool on_ui_thread();

// ui thread, after the loop has ended (at exit). Runs what was already posted
// and whatever else the loop has ready, without waiting for more; stops after
// `max_rounds` rounds so a source that keeps re-arming cannot hold the exit.
void drain_ui_queue(int max_rounds = 10000);

}  // namespace qbk::platform
