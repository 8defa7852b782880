// A feature that sees the sound server's header through a platform header.
#include "platform/leaky.hpp"
int leak() { return PA_SAMPLE_S16LE; }
