/*
 * Fills buffers from libsodium and turns such bytes into hex text, one at a time.
 */
#include "common/random.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <sodium.h>

namespace qbk::common {

void random_bytes(void* out, std::size_t size) {
  // A repeated sodium_init returns 1, so only a negative result means failure.
  if (sodium_init() < 0) {
    std::fputs("no source of random bytes\n", stderr);
    std::abort();
  }
  randombytes_buf(out, size);
}

std::string random_hex(std::size_t bytes) {
  std::string out;
  out.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned char b = 0;
    random_bytes(&b, 1);
    out += fmt::format("{:02x}", b);
  }
  return out;
}

}  // namespace qbk::common
