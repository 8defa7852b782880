// Opening the desktop's sound settings (where the microphone is chosen and
// unmuted). Linux has no per-app microphone permission page.
#pragma once

#include "common/result.hpp"

namespace qbk::platform {

// any thread. Starts the first sound-settings program found on PATH with a
// fixed argument vector (no shell) and does not wait for it.
result<void> open_sound_settings();

}  // namespace qbk::platform
