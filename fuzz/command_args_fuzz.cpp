// Argument reading of every command row against whatever a page may send.
// The first byte picks the row; the rest is parsed as the argument JSON (or
// taken as a raw byte payload when it does not parse).
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "bridge/command_args.hpp"
#include "bridge/command_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto table = qbk::bridge::command_table();
  const auto& row = table[data[0] % table.size()];
  auto args = nlohmann::json::parse(data + 1, data + size, nullptr, false);
  if (args.is_discarded()) args = nlohmann::json::binary({data + 1, data + size});
  auto read = qbk::bridge::read_command_args(row, args);
  if (read) {
    // What reaches a handler holds exactly the row's keys.
    if (!read->is_object() || read->size() != row.args.size()) __builtin_trap();
  } else if (read.error().message.rfind("invalid args `", 0) != 0) {
    __builtin_trap();
  }
  return 0;
}
