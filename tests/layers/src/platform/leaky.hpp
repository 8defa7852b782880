// A platform header that is not plain: it hands the sound server's header on.
#pragma once
#include <pulse/simple.h>
