// Plugs every subsystem's command handlers into the dispatcher.
#pragma once

namespace qbk::interview {
class assistant;
}

namespace qbk::app {

// main thread, at start-up, before the first window loads its page. The
// owners given must outlive every command (until shut_down).
void register_modules(interview::assistant& interview);

}  // namespace qbk::app
