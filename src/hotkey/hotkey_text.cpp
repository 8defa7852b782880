/*
 * Translates between hotkey text, modifier masks, UI Events codes and virtual-key codes. Parsing
 * splits the text at each plus sign, trims and upper-cases the pieces, gathers modifiers into a
 * mask and looks up the one remaining token. The same constant tables serve the lookups in both
 * directions, so a key added to them becomes known to parsing and to code conversion together. The
 * conflict check stands apart: it compares raw text and never parses it. There is no mutable
 * state, so no call depends on an earlier one.
 */
#include "hotkey/hotkey_text.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/text.hpp"

namespace qbk::hotkey {
namespace {

// One spelling of a key. Several rows may share a code and vk, such as "ENTER" and "RETURN";
// searches take the first match, so such rows must agree on both.
struct named_key {
  std::string_view token;  // upper-cased text that names the key
  std::string_view code;   // UI Events code
  std::uint32_t vk;
};

// Keys that are not a single letter, digit or F1-F12 (those are generated).
constexpr std::array<named_key, 30> named_keys{{
    {"`", "Backquote", 0xC0},     {"\\", "Backslash", 0xDC},   {"[", "BracketLeft", 0xDB},
    {"]", "BracketRight", 0xDD},  {",", "Comma", 0xBC},        {"=", "Equal", 0xBB},
    {"EQUAL", "Equal", 0xBB},     {"-", "Minus", 0xBD},        {"MINUS", "Minus", 0xBD},
    {".", "Period", 0xBE},        {"'", "Quote", 0xDE},        {";", "Semicolon", 0xBA},
    {"/", "Slash", 0xBF},         {"BACKSPACE", "Backspace", 0x08}, {"TAB", "Tab", 0x09},
    {"ENTER", "Enter", 0x0D},     {"RETURN", "Enter", 0x0D},   {"ESC", "Escape", 0x1B},
    {"ESCAPE", "Escape", 0x1B},   {"SPACE", "Space", 0x20},    {"PAGEUP", "PageUp", 0x21},
    {"PAGEDOWN", "PageDown", 0x22}, {"END", "End", 0x23},      {"HOME", "Home", 0x24},
    {"LEFT", "ArrowLeft", 0x25},  {"UP", "ArrowUp", 0x26},     {"RIGHT", "ArrowRight", 0x27},
    {"DOWN", "ArrowDown", 0x28},  {"INS", "Insert", 0x2D},     {"DEL", "Delete", 0x2E},
}};
// "INSERT" and "DELETE" are spelled out below to keep the table above square.

constexpr std::array<std::string_view, 26> letter_codes{
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
// Indexed by the digit itself, so the order is part of the meaning; the letters work the same way
// from 'A'.
constexpr std::array<std::string_view, 10> digit_codes{"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                       "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
// Indexed by the function number minus one: F1 is entry 0 and vk 0x70, F12 is entry 11 and vk
// 0x7B.
constexpr std::array<std::string_view, 12> function_codes{"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                          "F7", "F8", "F9", "F10", "F11", "F12"};

// The view points into the constant tables or a literal, so it outlives the token it was found
// with.
struct key_hit {
  std::string_view code;
  std::uint32_t vk;
};

// Expects an upper-cased, trimmed token. For letters and digits the character value is the
// virtual-key code: "D" gives letter_codes[3], "KeyD", and vk 68.
std::optional<key_hit> lookup_token(std::string_view token) {
  if (token.size() == 1 && token[0] >= 'A' && token[0] <= 'Z') {
    return key_hit{letter_codes[token[0] - 'A'], static_cast<std::uint32_t>(token[0])};
  }
  if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') {
    return key_hit{digit_codes[token[0] - '0'], static_cast<std::uint32_t>(token[0])};
  }
  // A lone "F" was already taken as a letter. Returning early on a mismatch loses nothing, because
  // no named key starts with F. "F12" gives n = 12, entry 11 and vk 0x7B; "F13" is unknown.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'F') {
    int n = 0;
    for (char c : token.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // "F01" is not a key name.
    if (token[1] == '0' || n < 1 || n > 12) return std::nullopt;
    return key_hit{function_codes[n - 1], static_cast<std::uint32_t>(0x70 + n - 1)};
  }
  if (token == "INSERT") return key_hit{"Insert", 0x2D};
  if (token == "DELETE") return key_hit{"Delete", 0x2E};
  for (const auto& k : named_keys) {
    if (k.token == token) return key_hit{k.code, k.vk};
  }
  return std::nullopt;
}

// Always returns at least one piece, and keeps empty ones: "Ctrl++" gives "Ctrl", "" and "". The
// pieces are views into text and are valid only as long as it is.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto pos = text.find('+', start);
    if (pos == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

// Pieces may come in any order and modifiers may repeat, since they are OR-ed into the mask:
// "D+Ctrl" and "Ctrl+Ctrl+D" both give mask 1 and vk 68. Exactly one piece must be a key; an empty
// piece counts as an unknown key, so empty text fails that way too.
result<parsed_hotkey> parse_hotkey(std::string_view text) {
  parsed_hotkey out;
  bool have_key = false;
  for (auto piece : split_plus(text)) {
    // Trimmed per piece, so "Ctrl + D" parses like "Ctrl+D"; upper-cased because the lookup tables
    // hold upper-case tokens.
    std::string token = platform::utf8_upper(common::trim_unicode_space(piece));
    if (token == "CTRL" || token == "CONTROL") {
      out.mask |= mod_ctrl;
    } else if (token == "SHIFT") {
      out.mask |= mod_shift;
    } else if (token == "ALT") {
      out.mask |= mod_alt;
    } else if (token == "WIN" || token == "META" || token == "SUPER") {
      out.mask |= mod_win;
    } else {
      // Decided before the lookup: "A+Foo" names two keys, not an unknown one.
      if (have_key) return fail("hotkey", fmt::format("Multiple key codes in '{}'", text));
      auto hit = lookup_token(token);
      if (!hit) return fail("hotkey", fmt::format("Unknown key: '{}'", token));
      out.key = std::string(hit->code);
      out.vk = hit->vk;
      have_key = true;
    }
  }
  // Reached with modifiers alone, as in "Ctrl+Shift", which leaves mask 3 and no key.
  if (!have_key) return fail("hotkey", fmt::format("No key code in '{}'", text));
  return out;
}

// Matches the code exactly, including case: "KeyD" gives 68, "keyd" gives 0. 0 can mark a miss
// because no table entry has that vk.
std::uint32_t code_to_vk(std::string_view code) {
  for (std::size_t i = 0; i < letter_codes.size(); ++i) {
    if (letter_codes[i] == code) return static_cast<std::uint32_t>('A' + i);
  }
  for (std::size_t i = 0; i < digit_codes.size(); ++i) {
    if (digit_codes[i] == code) return static_cast<std::uint32_t>('0' + i);
  }
  for (std::size_t i = 0; i < function_codes.size(); ++i) {
    if (function_codes[i] == code) return static_cast<std::uint32_t>(0x70 + i);
  }
  // Insert and Delete are found here through their "INS" and "DEL" rows, which carry the full
  // codes.
  for (const auto& k : named_keys) {
    if (k.code == code) return k.vk;
  }
  return 0;
}

// The range checks keep the subtractions inside the arrays. The returned view refers to static
// storage, so callers may keep it.
std::string_view vk_to_code(std::uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return letter_codes[vk - 'A'];
  if (vk >= '0' && vk <= '9') return digit_codes[vk - '0'];
  if (vk >= 0x70 && vk <= 0x7B) return function_codes[vk - 0x70];
  for (const auto& k : named_keys) {
    if (k.vk == vk) return k.code;
  }
  return {};
}

// Has to write only spellings that lookup_token accepts, or the text would not parse back. Mask 3
// with "KeyD" becomes "Ctrl+Shift+D".
std::string format_hotkey(const parsed_hotkey& hotkey) {
  std::string out;
  if (hotkey.mask & mod_ctrl) out += "Ctrl+";
  if (hotkey.mask & mod_shift) out += "Shift+";
  if (hotkey.mask & mod_alt) out += "Alt+";
  if (hotkey.mask & mod_win) out += "Win+";
  std::string_view code = hotkey.key;
  if (code.starts_with("Key") || code.starts_with("Digit")) {
    // The last character is the key's own name: "KeyD" gives D, "Digit5" gives 5.
    out += code.back();
  } else if (code.starts_with("Arrow")) {
    // Drops the five letters of "Arrow", leaving Up, Down, Left or Right, which are the names the
    // table knows.
    out += code.substr(5);
  } else if (code == "Backquote") {
    // From here to Slash the symbol is written because the table has no word for these keys:
    // "Backquote" or "Comma" would be refused as unknown.
    out += "`";
  } else if (code == "Backslash") {
    out += "\\";
  } else if (code == "BracketLeft") {
    out += "[";
  } else if (code == "BracketRight") {
    out += "]";
  } else if (code == "Comma") {
    out += ",";
  } else if (code == "Period") {
    out += ".";
  } else if (code == "Quote") {
    out += "'";
  } else if (code == "Semicolon") {
    out += ";";
  } else if (code == "Slash") {
    out += "/";
  } else {
    // These codes, once upper-cased, are themselves accepted tokens, such as "EQUAL" or "PAGEUP".
    out += code;  // F8, Equal, Minus, Enter, Escape, Space, PageUp, Insert, ...
  }
  return out;
}

// Only advises: the result doesn't say whether the text parses, and set_hotkey doesn't consult it.
// Messages that quote the hotkey use the caller's spelling, not the upper-cased copy.
std::optional<std::string> check_hotkey_conflict(std::string_view text) {
  std::string up = platform::utf8_upper(text);
  if (up == "F1" || up == "PAUSE" || up == "SCROLLLOCK" || up == "PRINTSCREEN") {
    return fmt::format("{} may conflict with system or app functions.", text);
  }
  // A prefix test, so it catches every key after a leading Windows modifier.
  if (up.starts_with("WIN+") || up.starts_with("SUPER+")) {
    return std::string("Windows key combinations are reserved by Windows.");
  }
  static constexpr std::array<std::string_view, 12> common{
      "CTRL+C", "CTRL+V", "CTRL+X", "CTRL+Z", "CTRL+Y", "CTRL+A",
      "CTRL+S", "CTRL+P", "CTRL+W", "CTRL+T", "CTRL+SHIFT+ESC", "CTRL+ALT+DELETE"};
  // Compares whole texts, so "Ctrl+Shift+C" is not caught by the "CTRL+C" entry.
  for (auto c : common) {
    if (up == c) return fmt::format("{} is used by most apps and will conflict.", text);
  }
  if (up == "CTRL+SHIFT+O") {
    return std::string("Ctrl+Shift+O is Microsoft Teams' video toggle — it may already be registered by Teams.");
  }
  if (up == "CTRL+SHIFT+M") {
    return std::string(
        "Ctrl+Shift+M is Microsoft Teams' mute shortcut — it may already be registered by Teams and fail to save.");
  }
  return std::nullopt;
}

}  // namespace qbk::hotkey
