// A feature may use what the units it uses use in turn.
#include "bridge/rule.hpp"
#include "common/plain.hpp"
int ok() { return rule() + static_cast<int>(plain().size()); }
