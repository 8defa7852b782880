// Full Unicode lower-casing of UTF-8 text (ICU behind this interface).
#pragma once

#include <string>
#include <string_view>

namespace qbk::platform {

// any thread. The language-neutral full lower-case mapping of `text` ("İ" ->
// "i̇", final sigma included). Invalid UTF-8 falls back to ASCII lower-casing
// so nothing is dropped.
std::string utf8_lower(std::string_view text);

}  // namespace qbk::platform
