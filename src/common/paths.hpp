// Where the program keeps the user's files.
//
// The program folder is $XDG_DATA_HOME/Quillbrook, or ~/.local/share/Quillbrook
// when XDG_DATA_HOME is unset, empty or relative (the XDG base-directory rules
// say a relative value is to be ignored). The environment is read at every
// call; nothing is cached, so tests and a changed environment take effect at
// once. All functions: any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace qbk::common {

// The failure of every helper here when neither XDG_DATA_HOME nor HOME names
// an absolute folder.
inline constexpr const char* k_no_app_data_dir = "Could not determine AppData directory";

// The largest settings, history or meeting file we read. Real files stay far
// below it; anything larger is treated as unreadable rather than loaded.
inline constexpr std::size_t k_max_own_file_bytes = 64u * 1024 * 1024;

// A base folder of the XDG layout: $<variable> when it names an absolute
// folder, else $HOME/<under_home> when HOME does; nullopt when neither.
// Read at every call. Example: xdg_base_dir("XDG_CACHE_HOME", ".cache").
std::optional<std::filesystem::path> xdg_base_dir(const char* variable, const std::filesystem::path& under_home);

// $XDG_DATA_HOME or $HOME/.local/share; not created.
result<std::filesystem::path> data_home_dir();

// data home + "Quillbrook"; not created.
result<std::filesystem::path> app_data_dir();

// data home + "Tolvaring", the former product's folder; read once by the
// start-up migration.
result<std::filesystem::path> former_app_data_dir();

// app_data_dir() + "audio", created with its parents; the folder itself is
// made owner-only (0700), as the kept recordings are the user's voice. A link
// or another user's folder there fails instead of being used.
// Failures: k_no_app_data_dir, "Could not create audio dir: {error}".
result<std::filesystem::path> audio_dir();

// app_data_dir() + "meetings", created with its parents and made owner-only
// (0700): the tracks hold both sides of the user's calls. A link there to a
// folder of the user's own elsewhere is followed and that folder tightened.
// Failures: k_no_app_data_dir, "Failed to create meetings directory: {error}".
result<std::filesystem::path> meetings_dir();

}  // namespace qbk::common
