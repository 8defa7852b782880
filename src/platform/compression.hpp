// Decoding the Brotli-compressed pages embedded in the executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qbk::platform {

// any thread. The `raw_size` bytes that `data` decodes to; nullopt when the
// stream is corrupt or decodes to any other length.
std::optional<std::string> brotli_decode(const std::uint8_t* data, std::size_t size, std::size_t raw_size);

}  // namespace qbk::platform
