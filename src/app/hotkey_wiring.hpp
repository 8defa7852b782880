// The hotkey system wired to the rest of the program: the overlay window the
// shell made, and the dictation recording that a hold starts and ends. Kept
// here, above both, so that neither the hotkey system nor the recorder
// depends on the other or on the shell.
#pragma once

#include "audio/recording.hpp"
#include "hotkey/overlay.hpp"

namespace qbk::app {

// The overlay's window work through the shell and platform/windows.hpp
// (label "overlay"). Each op runs on the ui thread.
hotkey::overlay_ops overlay_window_ops();

// The hotkey hold as the recording's trigger: its press and end times, and
// the end of a hold at the recording's automatic stop.
audio::dictation_trigger hotkey_dictation_trigger();

}  // namespace qbk::app
