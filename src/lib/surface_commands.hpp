// The small commands that belong to the command surface itself:
// get_platform_capabilities, retry_credential_storage and
// calendar_connection_status.
#pragma once

#include <nlohmann/json.hpp>

namespace qbk::lib {

// any thread. What this build can do on this platform; the same on every
// machine. capture_exclusion is false: X11 has no way to keep a window out of
// a screen capture, so the pages must not promise it.
nlohmann::json platform_capabilities();

// start-up (register_all_commands).
void register_surface_commands();

}  // namespace qbk::lib
