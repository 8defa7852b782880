#include "shell/app_config.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace qbk::shell {
namespace {

// "scheme://host[:port]" of a URL: CSP source expressions match origins, and a
// path would narrow connect-src to that one path.
std::string origin_of(std::string_view url) {
  auto pos = url.find("://");
  if (pos == std::string_view::npos) return std::string(url);
  auto end = url.find_first_of("/?#", pos + 3);
  return std::string(url.substr(0, end));
}

}  // namespace

std::vector<unsigned char> default_icon_rgba() {
  // A lime disc with a dark ring and a quill stroke, drawn with 4x4
  // supersampling so the edges are smooth.
  constexpr int n = default_icon_size;
  std::vector<unsigned char> px(static_cast<size_t>(n) * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int disc = 0, ring = 0, stroke = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          double fx = x + (sx + 0.5) / 4 - n / 2.0, fy = y + (sy + 0.5) / 4 - n / 2.0;
          double r = std::sqrt(fx * fx + fy * fy);
          if (r <= 15.5) ++disc;
          if (r > 8.5 && r <= 11.5) ++ring;
          // The quill: a slanted bar from the ring's lower right outwards.
          double along = (fx + fy) / std::sqrt(2.0), across = (fx - fy) / std::sqrt(2.0);
          if (along > 6.0 && along < 14.0 && std::fabs(across) < 1.6) ++stroke;
        }
      }
      unsigned char* p = &px[(static_cast<size_t>(y) * n + x) * 4];
      double ink = std::min(1.0, (ring + stroke) / 16.0);
      // lime #9abe1e under ink #1d1d1f
      p[0] = static_cast<unsigned char>(0x9a * (1 - ink) + 0x1d * ink);
      p[1] = static_cast<unsigned char>(0xbe * (1 - ink) + 0x1d * ink);
      p[2] = static_cast<unsigned char>(0x1e * (1 - ink) + 0x1f * ink);
      p[3] = static_cast<unsigned char>(255 * disc / 16);
    }
  }
  return px;
}

std::string content_security_policy(const backend::endpoints& e) {
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' {} {}; "
      "img-src 'self' data: blob: {}; font-src 'self' data:; media-src 'self' blob:; object-src 'none'; "
      "base-uri 'self'; form-action 'self'",
      origin_of(e.backend_url), origin_of(e.auth_url), e.picture_host);
}

std::string add_nonce(std::string_view policy, std::string_view directive, std::string_view nonce) {
  // Directives are separated by ';' with optional blanks; match a whole name.
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto part = policy.substr(start, end - start);
    auto first = part.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      auto name = part.substr(first, part.find(' ', first) - first);
      if (name == directive) {
        std::string out(policy.substr(0, end));
        out += fmt::format(" 'nonce-{}'", nonce);
        out += policy.substr(end);
        return out;
      }
    }
    start = end + 1;
  }
  return std::string(policy);
}

}  // namespace qbk::shell
