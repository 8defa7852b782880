// Hooks of the settings store for tests only.
#pragma once

#include "common/files.hpp"

namespace qbk::config {

// Called at each step of every config.json save (tests stop a child process
// there). nullptr removes it.
void set_config_write_hook_for_testing(common::write_step_hook hook);

// Forget that this run has already noted a missing config.json, so that the
// next load notes it again.
void forget_missing_file_note_for_testing();

}  // namespace qbk::config
