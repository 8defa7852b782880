// Plugs every subsystem's command handlers into the dispatcher.
#pragma once

namespace qbk::lib {

// main thread, at start-up, before the first window loads its page.
void register_all_commands();

}  // namespace qbk::lib
