// Base64 with the standard alphabet and padding (RFC 4648 section 4), and the
// URL-safe form without padding (section 5) that OAuth states, PKCE values and
// other tokens placed in URLs use. Pure, any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::common {

std::string base64_encode(std::string_view bytes);
// "-" and "_" for "+" and "/", and no "=" at the end.
std::string base64url_encode(std::string_view bytes);
// Fails on a length that is not a multiple of four, a byte outside the
// alphabet, or padding anywhere but the end.
result<std::string> base64_decode(std::string_view text);

}  // namespace qbk::common
