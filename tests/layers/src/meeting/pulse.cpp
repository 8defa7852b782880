// A feature that includes the sound server's header itself.
#include <pulse/simple.h>
int pulse() { return PA_SAMPLE_S16LE; }
