// Runs back up: the lowest unit includes a header of a higher one.
#include "bridge/rule.hpp"
int up() { return rule(); }
