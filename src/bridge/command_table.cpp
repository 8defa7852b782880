#include "bridge/command_table.hpp"

#include <array>
#include <string>

#include "bridge/windows.hpp"

namespace qbk::bridge {
namespace {

using enum arg_type;
using enum command_kind;
using enum window_rule;

// The rows of the modules that still register their handlers by name
// (audio/, and meeting/'s list_output_devices); every other module declares
// its own commands (command_declaration.hpp). Shorthands keep each row on a few
// lines; every field not given takes the default of command_row.
command_row row(std::string_view name, std::vector<arg_spec> args = {}, std::string_view result = "null",
                window_rule rule = main) {
  command_row r;
  r.name = name;
  r.args = std::move(args);
  r.result_ts = result;
  r.rule = rule;
  return r;
}

command_row blocking(command_row r, std::string_view failure, std::string_view failure_log = {}) {
  r.kind = blocking_task;
  r.worker_failure = failure;
  r.worker_failure_log = failure_log;
  return r;
}

std::vector<command_row> build_table() {
  std::vector<command_row> t;
  t.reserve(7);

  // Audio capture and dictation.
  // run: the page's tag of one dictation, so that a failing dictation aborts
  // only its own recording.
  t.push_back(blocking(row("start_recording", {{"deviceIndex", optional_index}, {"run", optional_text}}),
                       "Microphone startup task failed: {e}"));
  t.push_back(row("stop_recording", {}, "number[]"));
  t.push_back(row("abort_recording", {{"run", optional_text}}));
  t.push_back(row("list_audio_devices", {}, "{ name: string; index: number }[]"));
  t.push_back(row("list_output_devices", {}, "{ name: string; index: number }[]"));
  t.push_back(row("check_mic_permission"));
  t.push_back(row("open_privacy_settings"));

  return t;
}

const std::vector<command_row>& table() {
  static const std::vector<command_row> t = build_table();
  return t;
}

constexpr std::array<std::string_view, 1> labels_main{main_window};
constexpr std::array<std::string_view, 2> labels_main_copilot{main_window, copilot_window};
constexpr std::array<std::string_view, 2> labels_main_tray_menu{main_window, tray_menu_window};
constexpr std::array<std::string_view, 2> labels_main_oauth_hint{main_window, oauth_hint_window};
constexpr std::array<std::string_view, 3> labels_main_copilot_overlay{main_window, copilot_window, overlay_window};

}  // namespace

std::span<const command_row> central_command_rows() { return table(); }

std::span<const std::string_view> window_rule_labels(window_rule rule) {
  switch (rule) {
    case main:
    case main_or_any_copilot:
      return labels_main;
    case main_copilot:
    case main_all_copilots:
      return labels_main_copilot;
    case main_tray_menu:
      return labels_main_tray_menu;
    case main_oauth_hint:
      return labels_main_oauth_hint;
    case main_copilot_overlay:
      return labels_main_copilot_overlay;
    case any_copilot:
      return {};
  }
  return {};
}

}  // namespace qbk::bridge
