// Plugs every subsystem's commands into the dispatcher.
#pragma once

#include <memory>
#include <vector>

#include "audio/recording.hpp"
#include "bridge/dispatch.hpp"
#include "meeting/capture.hpp"

namespace qbk::interview {
class assistant;
}
namespace qbk::oauth_loopback {
class signin_listeners;
}
namespace qbk::updater {
class update_runner;
}

namespace qbk::app {

// What the modules' commands are given: the owners app/ creates, which
// outlive the dispatcher's last command.
struct module_owners {
  audio::dictation_recorder& dictation;
  meeting::recorder& meeting;
  interview::assistant& interview;
  oauth_loopback::signin_listeners& signin;
  updater::update_runner& updates;
};

// any thread. Every module's command declarations, in the list's order,
// with the owners given captured (they must outlive the dispatcher).
std::vector<bridge::command_declaration> command_declarations(const module_owners& owners);

// main thread, at start-up (and in tests): the meeting's and the
// interview's hooks, which other concerns call, with the owners they drive.
// The owners must outlive every command (until shut_down).
void register_modules(const module_owners& owners);

// main thread, at start-up, before the first window loads its page: the
// dispatcher of every module's commands (register_modules, then the table
// assembled from command_declarations).
std::unique_ptr<bridge::command_dispatcher> make_command_dispatcher(const module_owners& owners);

}  // namespace qbk::app
