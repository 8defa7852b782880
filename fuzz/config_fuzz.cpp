// Feeds outside bytes to the settings readers. Besides never crashing,
// hanging or leaking, whatever reads must survive its own written forms
// unchanged: a record that does not round-trip would change the user's file
// at the next save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.hpp"

using namespace qbk::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto config = deserialize_config(text)) {
    auto pretty = deserialize_config(write_config_pretty(*config));
    auto compact = deserialize_config(write_config_json(*config));
    if (!pretty || !compact || !(*pretty == *config) || !(*compact == *config)) std::abort();
  }

  if (auto prefs = deserialize_startup_preferences(text)) {
    auto again = deserialize_startup_preferences(write_startup_preferences_json(*prefs));
    if (!again || !(*again == *prefs)) std::abort();
  }

  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    if (auto config = config_from_value(value)) {
      auto back = deserialize_config(write_config_json(*config));
      if (!back || !(*back == *config)) std::abort();
    }
  }
  return 0;
}
