// The two WOFF2 files of the landing page; the definitions are generated at
// build time from ui/node_modules/@fontsource (cmake/parts/landing_fonts.cmake).
#pragma once

#include <cstddef>

namespace qbk::oauth_loopback::landing_fonts {

extern const unsigned char sans[];
extern const std::size_t sans_size;
extern const unsigned char serif[];
extern const std::size_t serif_size;

}  // namespace qbk::oauth_loopback::landing_fonts
