// The settings subsystem's commands (the settings record, the start-up
// preferences, the session) and the services it offers other modules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::config {

// any thread; at start-up. This module's commands; registers the reader of
// the `Config` argument of save_config.
std::vector<bridge::command_declaration> config_commands();

// Tests only: forget which history and session values load_config handed
// out, so that save_config takes the page's values for both again.
void forget_handed_out_config_for_testing();

// any thread. Opens a file or folder with its default application; the
// failure is "Could not open file: {error}".
result<void> open_with_shell(const std::filesystem::path& path);

// any thread. Writes a kept dictation recording into the audio folder as
// <name>.wav (the nine characters < > : " / \ | ? * replaced by "-") and
// answers its full path. Failures: those of audio_dir, "Failed to write audio: {error}".
result<std::string> save_dictation_audio(std::string_view wav_bytes, std::string_view name);

// pure. Trim (Unicode white space), lower-case, then map to the closed sets.
std::string normalize_interview_engine(std::string_view text);     // "current" | "hybrid"
std::string normalize_answer_mode(std::string_view text);          // "project" | "technical" | "recruiter" | "manager"
std::string normalize_answer_language(std::string_view text);      // "es" | "en"

}  // namespace qbk::config
