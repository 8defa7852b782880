// Shrinking pictures with a 3-lobe Lanczos filter. Pure, any thread.
#pragma once

#include <cstdint>

#include "platform/jpeg_codec.hpp"
#include "platform/png_codec.hpp"

namespace qbk::screen_analysis {

// RGBA to RGB; alpha is dropped (screen pictures are opaque).
platform::rgb_image rgba_to_rgb(const platform::rgba_image& image);

// The picture resampled to width x height (both at least 1) with Lanczos3,
// separably (rows, then columns). When shrinking, the filter widens with the
// scale so every source pixel counts.
platform::rgb_image resize_lanczos3(const platform::rgb_image& image, std::uint32_t width, std::uint32_t height);

}  // namespace qbk::screen_analysis
