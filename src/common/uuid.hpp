// New version-4 UUIDs (meeting ids, track names).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/random.hpp"

namespace qbk {

// any thread. Lowercase, hyphenated, 36 characters; 122 bits from the
// one random source (common/random.hpp).
inline std::string new_uuid_v4() {
  std::uint8_t b[16];
  common::random_bytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace qbk
