#include "lib/register_all.hpp"

// Each subsystem adds its include and one call below, one line each.

namespace qbk::lib {

void register_all_commands() {
}

}  // namespace qbk::lib
