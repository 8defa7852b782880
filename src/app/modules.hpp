// Plugs every subsystem's command handlers into the dispatcher.
#pragma once

namespace qbk::app {

// main thread, at start-up, before the first window loads its page.
void register_modules();

}  // namespace qbk::app
