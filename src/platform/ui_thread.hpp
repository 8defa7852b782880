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

}  // namespace qbk::platform
