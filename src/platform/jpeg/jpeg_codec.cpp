/*
 * Encodes an RGB picture to JPEG in memory with libjpeg. The size, buffer and quality checks come
 * first, since the row loop reads the pixels without bounds checks. The library then runs inside a
 * setjmp frame: a fatal error jumps back there, and its text travels through a plain char array to
 * become the failure message.
 */
#include "platform/jpeg_codec.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace qbk::platform {
namespace {

// The library reports fatal errors through error_exit, which must not
// return: it jumps back to encode_jpeg with the message kept.
struct error_manager {
  // Must stay the first member: the library knows only this part, and on_error_exit casts its
  // address back to the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<error_manager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_output_message(j_common_ptr) {}  // warnings: nothing on standard error

// Everything between setjmp and the last library call is plain data, so the
// jump skips no destructor.
bool compress(const rgb_image& image, int quality, unsigned char** out, unsigned long* out_size, char* message) {
  jpeg_compress_struct cinfo;
  error_manager err;
  // Zeroed before setjmp so that jpeg_destroy_compress finds no memory manager to free if creation
  // itself fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error_exit;
  err.base.output_message = on_output_message;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With *out null the library allocates the buffer with malloc, hence the free in encode_jpeg.
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set already, as the defaults are derived from it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

result<std::vector<std::uint8_t>> encode_jpeg(const rgb_image& image, int quality) {
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
    return fail("jpeg", "cannot encode an empty or oversized image");
  // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, which would wrap in 32 bits.
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    return fail("jpeg", "pixel buffer does not match the image size");
  if (quality < 1 || quality > 100) return fail("jpeg", "quality must be 1 to 100");
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  bool ok = compress(image, quality, &out, &out_size, message);
  std::vector<std::uint8_t> bytes;
  if (ok && out) bytes.assign(out, out + out_size);
  std::free(out);
  if (!ok) return fail("jpeg", message[0] ? message : "encoding failed");
  return bytes;
}

}  // namespace qbk::platform
