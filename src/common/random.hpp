// The one source of random bytes: the system's CSPRNG (through libsodium).
// Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace qbk::common {

// Fills `out` with `size` unpredictable bytes. Aborts the process when no
// source is available: nothing of ours may go on with guessable keys, nonces
// or names.
void random_bytes(void* out, std::size_t size);

// `bytes` random bytes as lower-case hex (2 * bytes characters).
std::string random_hex(std::size_t bytes);

}  // namespace qbk::common
