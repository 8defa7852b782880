// A GTK main loop on a thread of its own, for test programs and benchmarks
// that need the ui thread (post_to_ui, the clipboard) without the shell.
#pragma once

namespace qbk::test {

// any thread. Starts the loop once per process; false when GTK cannot open
// the display. Later calls return the first call's answer.
bool start_test_ui_thread();

// any thread except the ui thread. Ends the loop and joins its thread.
void stop_test_ui_thread();

// Makes the calling thread the ui thread (it owns the default main context)
// without running a loop, until release_ui_thread. False when another thread
// owns it.
bool claim_ui_thread();
void release_ui_thread();

}  // namespace qbk::test
