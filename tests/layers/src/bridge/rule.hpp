/*
 * Returns a constant; inline lets several source files include it.
 */
#pragma once
#include "common/plain.hpp"
inline int rule() { return 1; }
