// Feeds hotkey text (from config.json or a page) to the hotkey parser.
// Besides never crashing: a parsed hotkey names a key of the table, and its
// canonical text parses back to the same hotkey.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hotkey/hotkey_text.hpp"

using namespace qbk::hotkey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto parsed = parse_hotkey(text)) {
    if (parsed->vk == 0 || code_to_vk(parsed->key) != parsed->vk) std::abort();
    if (parsed->mask & ~(mod_ctrl | mod_shift | mod_alt | mod_win)) std::abort();
    auto again = parse_hotkey(format_hotkey(*parsed));
    if (!again || !(*again == *parsed)) std::abort();
  } else if (parsed.error().message.empty()) {
    std::abort();
  }
  (void)check_hotkey_conflict(text);
  return 0;
}
