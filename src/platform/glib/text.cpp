#include "platform/text.hpp"

#include <glib.h>

namespace qbk::platform {

std::string utf8_upper(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    g_autofree gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    return up ? std::string(up) : std::string();
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace qbk::platform
