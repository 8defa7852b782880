// The built-in application configuration: identity, the `main` window, the
// content-security policy and the scheme the pages are served from. Fixed at
// build time except for the endpoint hosts, which come from backend::endpoint_settings().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_shell.hpp"
#include "backend/endpoints.hpp"

namespace qbk::shell {

inline constexpr std::string_view product_name = "Quillbrook";
inline constexpr std::string_view app_identifier = "com.quillbrook.app";

// The pages' own scheme: every window loads "quillbrook://app/<page>".
inline constexpr std::string_view asset_scheme = "quillbrook";
inline constexpr std::string_view asset_origin = "quillbrook://app";

// Placeholders that the front-end build leaves in the pages' nonce attributes;
// the shell swaps them for a fresh value per response.
inline constexpr std::string_view style_nonce_placeholder = "__QBK_STYLE_NONCE__";
inline constexpr std::string_view script_nonce_placeholder = "__QBK_SCRIPT_NONCE__";

// How a window is built. Sizes and positions in logical pixels.
using window_spec = platform::web_window_options;

// main: 1240 x 800, at least 720 x 520, centred, undecorated, transparent, visible.
window_spec main_window_spec();
// The three windows that setup creates.
window_spec overlay_window_spec();
window_spec copilot_window_spec();
window_spec oauth_hint_window_spec();

inline constexpr int parked_x = -10000;
inline constexpr int parked_y = -10000;

// The default window icon (also the tray's image when no icon file ships):
// 32 x 32 RGBA, row by row, 4,096 bytes.
inline constexpr int default_icon_size = 32;
std::vector<unsigned char> default_icon_rgba();

// The policy sent with every page, directive by directive; connect-src and
// img-src carry the endpoint hosts.
std::string content_security_policy(const backend::endpoints& e);

// Adds "'nonce-<n>'" to the directive `directive` (e.g. "style-src") when the
// policy has it; the policy is returned unchanged otherwise.
std::string add_nonce(std::string_view policy, std::string_view directive, std::string_view nonce);

}  // namespace qbk::shell
