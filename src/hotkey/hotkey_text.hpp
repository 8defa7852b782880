// The dictation hotkey as text ("Ctrl+Shift+D", "F8"): parsing, the key
// vocabulary with its virtual-key codes, and the warnings for risky choices.
//
// Virtual-key codes are the program's neutral key identity (the Windows
// numbering): the platform layer maps them to its own key codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::hotkey {

// The program's modifier mask bits.
inline constexpr std::uint32_t mod_ctrl = 1;
inline constexpr std::uint32_t mod_shift = 2;
inline constexpr std::uint32_t mod_alt = 4;
inline constexpr std::uint32_t mod_win = 8;

struct parsed_hotkey {
  std::uint32_t mask = 0;  // mod_* bits; the modifiers to hold
  std::string key;         // UI Events code: "KeyD", "Digit1", "F8", "ArrowUp", ...
  std::uint32_t vk = 0;    // virtual-key code of key, never 0 after a parse

  bool operator==(const parsed_hotkey&) const = default;
};

// any thread. Errors (message is the user-facing text): "Multiple key codes in
// '{text}'", "Unknown key: '{token}'", "No key code in '{text}'".
result<parsed_hotkey> parse_hotkey(std::string_view text);

// any thread. Virtual-key code of a UI Events code; 0 outside the key table.
std::uint32_t code_to_vk(std::string_view code);

// any thread. The UI Events code of a virtual-key code of the table, else "".
std::string_view vk_to_code(std::uint32_t vk);

// any thread. Canonical text of a parsed hotkey, modifiers first in the order
// Ctrl, Shift, Alt, Win ("Ctrl+Shift+D", "F8", "Alt+Minus"); it parses back to
// the same hotkey. For logs and tests; the stored text stays as the user gave it.
std::string format_hotkey(const parsed_hotkey& hotkey);

// any thread. Warning for a risky hotkey text, or nullopt. Compares the
// upper-cased text as given (no trimming, token order matters).
std::optional<std::string> check_hotkey_conflict(std::string_view text);

}  // namespace qbk::hotkey
