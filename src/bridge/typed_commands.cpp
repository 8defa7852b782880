/*
 * Compares a command row with the record its arguments are decoded into, key by key in order, and
 * words the first difference as a text.
 */
#include "bridge/typed_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bridge/command_args.hpp"

namespace qbk::bridge {
std::string argument_record_problem(const command_row& row, const argument_record& record) {
  // Running to the longer list makes a surplus or missing key show: with 2 matching keys and a
  // third in the record alone, i = 2 reports that third key.
  const std::size_t n = std::max(row.args.size(), record.keys.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= row.args.size()) return fmt::format("{} has key `{}` that the row does not list", record.record, record.keys[i].key);
    if (i >= record.keys.size()) return fmt::format("{} lacks the row's key `{}`", record.record, row.args[i].key);
    const auto& want = row.args[i];
    const auto& got = record.keys[i];
    if (want.key != got.key) {
      return fmt::format("{} has `{}` where the row has `{}` (key {})", record.record, got.key, want.key, i + 1);
    }
    if (optional_type(want.type) != got.optional) {
      return fmt::format("{}: `{}` is {} in the record but {} in the row", record.record, got.key,
                         got.optional ? "optional" : "required", optional_type(want.type) ? "optional" : "required");
    }
  }
  return {};
}

}  // namespace qbk::bridge
