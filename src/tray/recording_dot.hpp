// The red dot that marks the tray icon while a dictation records.
#pragma once

#include <cstdint>

#include "platform/png_codec.hpp"

namespace qbk::tray {

// Radius for an image of the given size: d = max(floor(3 * min(w, h) / 8), 8)
// when that is at least 9, else 8; r = floor(d / 2). 0 for an empty image.
std::uint32_t recording_dot_radius(std::uint32_t width, std::uint32_t height);

// any thread; pure. Paints an opaque disc touching the bottom and right edges:
// fill (239, 68, 68) with a one-pixel rim of (28, 29, 33). Pixels outside the
// disc keep their colour; an empty image (or one whose buffer does not match
// its size) is left untouched.
void paint_recording_dot(platform::rgba_image& image);

}  // namespace qbk::tray
