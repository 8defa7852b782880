/*
 * Decodes image files into RGBA pixels and encodes such pixels as PNG bytes in memory, using stb.
 * Both directions use four bytes per pixel with no padding between rows, so the output of decoding
 * can be passed straight to encoding.
 */
#include "platform/png_codec.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace qbk::platform {

result<rgba_image> decode_png_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("image", "cannot open file", path.string());
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // stb takes the length as an int, so a larger file could not be described to it.
  if (bytes.empty() || bytes.size() > INT_MAX) return fail("image", "empty or oversized file", path.string());

  int w = 0, h = 0, channels = 0;
  // The final 4 makes stb expand grey or RGB input to RGBA; channels only receives the file's own
  // count. The pointer frees stb's buffer on every return path.
  std::unique_ptr<unsigned char, decltype(&stbi_image_free)> data(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4), &stbi_image_free);
  if (!data) return fail("image", stbi_failure_reason() ? stbi_failure_reason() : "decode failed", path.string());

  rgba_image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  // Widened before multiplying, so the product is not computed in int.
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  image.pixels.assign(data.get(), data.get() + size);
  return image;
}

result<std::vector<std::uint8_t>> encode_png(const rgba_image& image) {
  // The width limit keeps the stride, width * 4, within int.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX)
    return fail("image", "cannot encode an empty or oversized image");
  // stb reads height * stride bytes unchecked: a 2 x 3 image needs exactly 24.
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return fail("image", "pixel buffer does not match the image size");

  std::vector<std::uint8_t> out;
  // Captures nothing so that it converts to stb's C callback; the vector arrives through context,
  // and each piece is appended in order.
  auto sink = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(context)->insert(static_cast<std::vector<std::uint8_t>*>(context)->end(),
                                                              bytes, bytes + size);
  };
  const int stride = static_cast<int>(image.width) * 4;
  if (stbi_write_png_to_func(sink, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                             image.pixels.data(), stride) == 0)
    return fail("image", "PNG encoding failed");
  return out;
}

}  // namespace qbk::platform
