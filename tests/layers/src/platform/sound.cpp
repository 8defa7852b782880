// The platform unit may include the sound server's header.
#include <pulse/simple.h>
#include "common/plain.hpp"
int sound() { return PA_SAMPLE_S16LE; }
