// Unicode text helpers that need GLib.
#pragma once

#include <string>
#include <string_view>

namespace qbk::platform {

// any thread. Full Unicode upper-casing of UTF-8 text ("ß" -> "SS"); invalid
// UTF-8 falls back to ASCII upper-casing so nothing is dropped.
std::string utf8_upper(std::string_view text);

}  // namespace qbk::platform
