// Plugs every subsystem's command handlers into the dispatcher.
#pragma once

#include "audio/recording.hpp"
#include "meeting/capture.hpp"

namespace qbk::app {

// What register_modules hands to the modules' commands: the owners app/
// creates, which outlive the dispatcher's last command.
struct module_owners {
  audio::dictation_recorder& dictation;
  meeting::recorder& meeting;
};

// main thread, at start-up, before the first window loads its page.
void register_modules(const module_owners& owners);

}  // namespace qbk::app
