/*
 * Unpacks a whole Brotli stream in one call, into a string pre-sized by the caller.
 */
#include "platform/compression.hpp"

#include <brotli/decode.h>

namespace qbk::platform {

std::optional<std::string> brotli_decode(const std::uint8_t* data, std::size_t size, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  // Capacity going in, bytes written coming out: output that is too short still decodes
  // successfully, and only this count shows it.
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != raw_size) return std::nullopt;
  return out;
}

}  // namespace qbk::platform
