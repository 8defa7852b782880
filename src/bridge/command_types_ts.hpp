// The page side's typings of the command table.
#pragma once

#include <string>

namespace qbk::bridge {

// any thread. The text of ui/src/shell/commands.gen.ts: the command names,
// their argument objects and success values, as TypeScript. The build target
// `command_types` writes it; a unit test keeps the checked-in copy in step.
std::string command_types_ts();

}  // namespace qbk::bridge
