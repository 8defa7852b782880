// The built-in application configuration: identity, the default icon, the
// content-security policy and the scheme the pages are served from. Fixed at
// build time except for the endpoint hosts, which come from backend::endpoint_settings().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
