// What the pages learn about the operating system's permissions, and the one
// permission the program can help with: on Linux no permission needs granting,
// so every state is "not_required"; a request for the microphone opens the
// desktop's sound settings, where the input device is chosen and unmuted.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::permissions {

inline constexpr std::string_view k_permission_not_required_text = "This permission is not required on Linux";

// pure. {"microphone":"not_required","screen":"not_required","accessibility":"not_required"}
nlohmann::json permission_status();

// any thread but the ui thread (starts a program). For "microphone" (exactly)
// runs `open_settings` (the audio subsystem's open_privacy_settings in the
// app) and answers its result; every other kind fails with
// k_permission_not_required_text and opens nothing.
result<void> request_permission(std::string_view kind, const std::function<result<void>()>& open_settings);

// any thread. get_permission_status, request_permission, and the
// microphone's check_mic_permission and open_privacy_settings.
std::vector<bridge::command_declaration> permission_commands();

}  // namespace qbk::permissions
