// The page side's typings of the command table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bridge/command_table.hpp"

namespace qbk::bridge {

// pure. The text of ui/src/shell/commands.gen.ts: the command names, their
// argument objects and success values, as TypeScript. The commands keep the
// order of the names in `previous` (the file as it stands), the others
// follow in the table's order, so moving a command's declaration from one
// module to another leaves the file as it is. The build target
// `command_types` writes it; a unit test keeps the checked-in copy in step.
std::string command_types_ts(std::span<const command_row> table, std::string_view previous = {});

}  // namespace qbk::bridge
