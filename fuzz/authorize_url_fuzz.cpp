// The sign-in address check against whatever a page may pass: the parser
// never fails otherwise than with its text, what it writes out reads back as
// itself, and an accepted address carries no blank or control byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oauth_loopback/authorize_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = qbk::oauth_loopback::parse_absolute_url(text)) {
    const std::string once = url->serialize();
    auto again = qbk::oauth_loopback::parse_absolute_url(once);
    if (!again || again->serialize() != once) __builtin_trap();
  }
  if (auto open = qbk::oauth_loopback::check_authorize_url(text, "auth.example.test", false)) {
    for (unsigned char c : *open) {
      if (c <= 0x20 || c >= 0x7f) __builtin_trap();
    }
  }
  return 0;
}
