// Argument reading against whatever a page may send, for rows of every
// argument type: one row per type, one with every type at once and one with
// none (the modules declare their rows from these same types). The first
// byte picks the row; the rest is parsed as the argument JSON (or taken as a
// raw byte payload when it does not parse).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_args.hpp"
#include "bridge/command_table.hpp"

namespace {

using qbk::bridge::arg_spec;
using qbk::bridge::arg_type;
using qbk::bridge::command_row;

constexpr arg_type every_type[] = {
    arg_type::text,           arg_type::optional_text,      arg_type::boolean,     arg_type::optional_boolean,
    arg_type::number,         arg_type::optional_index,     arg_type::count32,     arg_type::optional_count32,
    arg_type::optional_text_list, arg_type::byte_list,      arg_type::config_record, arg_type::tray_update_status,
    arg_type::utterance_list,
};
constexpr std::string_view keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"};
static_assert(std::size(keys) == std::size(every_type));

std::vector<command_row> make_rows() {
  std::vector<command_row> rows;
  command_row all;
  all.name = "every_type";
  for (std::size_t i = 0; i < std::size(every_type); ++i) {
    command_row one;
    one.name = "one_type";
    one.args = {arg_spec{"value", every_type[i]}};
    rows.push_back(one);
    all.args.push_back(arg_spec{keys[i], every_type[i]});
  }
  rows.push_back(all);
  command_row none;
  none.name = "no_args";
  rows.push_back(none);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::vector<command_row> table = make_rows();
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
