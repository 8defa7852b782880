// Protection of the four stored secrets (the sign-in and calendar tokens).
//
// A protected secret is stored as "dpapi:" + standard padded Base64 of
// nonce || crypto_secretbox(plain) under a 32-byte per-user key. The key
// lives in the desktop's Secret Service when one answers, else in a 0600 key
// file created exclusively in the 0700 folder keys/ of the program folder;
// keys/backend remembers which of the two holds it, so a keyring that is
// briefly unavailable never leads to a second key. QUILLBROOK_SECRET_BACKEND=file
// forces the key file (machines without a keyring, such as CI). There is no
// built-in or derived key: without the key the secrets cannot be read.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::config {

// any thread. Which backend holds the key of the current program folder:
// "secret-service", "file", "none" when no key was made yet, or "unknown"
// when its note could not be read.
std::string secret_key_backend();

// Tests only: forget the key held in memory (the next use looks it up again).
void forget_secret_key_for_testing();

}  // namespace qbk::config
