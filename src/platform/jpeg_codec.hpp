// JPEG encoding of 8-bit RGB pictures (libjpeg-turbo behind this interface).
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

// Three bytes per pixel (red, green, blue), rows top to bottom.
struct rgb_image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes
};

// any thread. A baseline JPEG at quality 1..100 (4:2:0, the library's
// standard tables). Fails on an empty image, a buffer that does not match
// the size, or with the library's own message.
result<std::vector<std::uint8_t>> encode_jpeg(const rgb_image& image, int quality);

}  // namespace qbk::platform
