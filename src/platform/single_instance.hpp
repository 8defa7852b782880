// One running instance per user session, coordinated on the session bus.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

enum class instance_role { primary, secondary };

// ui thread, before the main loop runs and before the toolkit starts (it
// takes the launch's DESKTOP_STARTUP_ID from the environment). Takes
// `bus_name` on the session bus for the life of the process. When another
// process holds it, asks it to activate, handing over this launch's startup
// id (the desktop shows the launch as starting until it is completed), and
// answers secondary. on_activate runs on the ui thread each time a later
// instance starts, with that start's startup id ("" when it had none); it is
// the first instance's to complete it. Fails when there is no session bus.
result<instance_role> claim_single_instance(std::string_view bus_name,
                                            std::function<void(std::string_view startup_id)> on_activate);

// ui thread, at exit. Gives the claimed name back at once, so a program
// started in this process's place (a restart) is the primary instance rather
// than handing over to the one that is ending. Does nothing without a claim.
void release_single_instance();

}  // namespace qbk::platform
