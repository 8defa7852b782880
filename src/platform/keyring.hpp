// The desktop's Secret Service (gnome-keyring, KWallet, KeePassXC, ...)
// through libsecret: one secret text per account name. All functions: any
// thread; they block for at most `timeout`, and a keyring that does not
// answer in time counts as unavailable (a missing session bus is noticed at
// once, without starting one).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

enum class keyring_state { found, missing, unavailable };

struct keyring_answer {
  keyring_state state = keyring_state::unavailable;
  std::string secret;  // when found
  std::string detail;  // why unavailable
};

keyring_answer keyring_lookup(std::string_view account, std::chrono::milliseconds timeout);

result<void> keyring_store(std::string_view account, std::string_view label, std::string_view secret,
                           std::chrono::milliseconds timeout);

}  // namespace qbk::platform
