// PNG files as 8-bit RGBA pixel buffers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

// Four bytes per pixel (red, green, blue, alpha), rows top to bottom.
struct rgba_image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// any thread. Decodes any PNG (palette, grey, 16-bit) into 8-bit RGBA.
result<rgba_image> decode_png_file(const std::filesystem::path& path);

// any thread. Fails on an empty image or a buffer that does not match the size.
result<std::vector<std::uint8_t>> encode_png(const rgba_image& image);

}  // namespace qbk::platform
