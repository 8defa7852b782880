/*
 * Turns a window rule into a fixed list of window labels, picked by one switch over constant
 * arrays. The arrays have static storage, so a returned span stays valid for the whole run and
 * nothing is allocated.
 */
#include "bridge/command_table.hpp"

#include <array>
#include <string>

#include "bridge/windows.hpp"

namespace qbk::bridge {
namespace {

using enum window_rule;

constexpr std::array<std::string_view, 1> labels_main{main_window};
constexpr std::array<std::string_view, 2> labels_main_copilot{main_window, copilot_window};
constexpr std::array<std::string_view, 2> labels_main_tray_menu{main_window, tray_menu_window};
constexpr std::array<std::string_view, 2> labels_main_oauth_hint{main_window, oauth_hint_window};
constexpr std::array<std::string_view, 3> labels_main_copilot_overlay{main_window, copilot_window, overlay_window};
constexpr std::array<std::string_view, 4> labels_every_window{main_window, copilot_window, overlay_window,
                                                              oauth_hint_window};

}  // namespace

std::span<const std::string_view> window_rule_labels(window_rule rule) {
  switch (rule) {
    case main:
    // Only main is listed here; the copilot half of this rule has to be tested separately.
    case main_or_any_copilot:
      return labels_main;
    case main_copilot:
    // Same two labels as main_copilot: a "copilot-..." clone is not in the span, so matching
    // against it alone cannot tell these rules apart.
    case main_all_copilots:
      return labels_main_copilot;
    case main_tray_menu:
      return labels_main_tray_menu;
    case main_oauth_hint:
      return labels_main_oauth_hint;
    case main_copilot_overlay:
    case main_all_copilots_overlay:
      return labels_main_copilot_overlay;
    case every_window:
      return labels_every_window;
    case any_copilot:
      return {};
  }
  // Reached only by a value outside the enum, which gets an empty list.
  return {};
}

}  // namespace qbk::bridge
