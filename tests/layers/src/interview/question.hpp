/*
 * Returns a fixed 2, which uses_meeting adds to rule()'s 1.
 */
#pragma once
inline int question() { return 2; }
