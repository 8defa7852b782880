/*
 * Makes and recognises copilot window labels and fills in the build options of the fixed windows.
 * Label tests come in two widths: a strict one for numbered clones within the allowed range, and a
 * scope test that takes whatever follows the clone prefix. Each spec starts from a default options
 * object, so a field left unset keeps that type's default.
 */
#include "bridge/windows.hpp"

#include <charconv>

#include <fmt/format.h>

namespace qbk::bridge {
namespace {

constexpr std::string_view copilot_clone_prefix = "copilot-";

}  // namespace

// n is not checked: 33 gives a label that is_copilot_clone_label turns down although
// in_copilot_scope takes it.
std::string copilot_clone_label(int n) { return fmt::format("{}{}", copilot_clone_prefix, n); }

bool is_copilot_clone_label(std::string_view label) {
  if (!label.starts_with(copilot_clone_prefix)) return false;
  auto digits = label.substr(copilot_clone_prefix.size());
  // Refusing a leading zero leaves one spelling per clone: "copilot-2" is taken, "copilot-02" is
  // not.
  if (digits.empty() || digits.size() > 2 || digits.front() == '0') return false;
  int n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops without an error at the first character it cannot use, so p must have reached
  // the end: "copilot-2x" reads 2 but stops one short. A minus sign does parse, and "copilot--5"
  // falls to the range test.
  return ec == std::errc{} && p == digits.data() + digits.size() && n >= first_copilot_clone && n <= last_copilot_clone;
}

bool in_copilot_scope(std::string_view label) {
  return label == copilot_window || label.starts_with(copilot_clone_prefix);
}

bool is_copilot_label(std::string_view label) { return label == copilot_window || is_copilot_clone_label(label); }

window_spec main_window_spec() {
  window_spec w;
  w.label = std::string(main_window);
  w.page = "index.html";
  w.title = "Quillbrook";
  w.width = 1240;
  w.height = 800;
  w.min_width = 720;
  w.min_height = 520;
  w.decorated = false;
  w.transparent = true;
  w.center = true;
  return w;
}

window_spec overlay_window_spec() {
  window_spec w;
  w.label = std::string(overlay_window);
  w.page = "overlay.html";
  w.title = "Quillbrook Overlay";
  w.width = 216;
  w.height = 52;
  w.resizable = false;
  w.decorated = false;
  w.transparent = true;
  w.always_on_top = true;
  w.visible = false;
  w.focused = false;
  w.focusable = false;
  w.skip_taskbar = true;
  return w;
}

window_spec copilot_window_spec() {
  window_spec w;
  w.label = std::string(copilot_window);
  w.page = "copilot.html";
  w.title = "Quillbrook Copilot";
  w.width = 1180;
  w.height = 720;
  w.x = parked_x;
  w.y = parked_y;
  w.resizable = true;
  w.decorated = false;
  w.transparent = true;
  w.always_on_top = true;
  w.visible = false;
  w.focused = false;
  return w;
}

window_spec oauth_hint_window_spec() {
  window_spec w;
  w.label = std::string(oauth_hint_window);
  w.page = "index.html?oauth-hint=1";
  w.title = "Quillbrook Sign-in";
  w.width = 320;
  w.height = 420;
  w.x = parked_x;
  w.y = parked_y;
  w.resizable = false;
  w.decorated = false;
  w.transparent = true;
  w.always_on_top = true;
  w.visible = false;
  w.focused = false;
  w.skip_taskbar = true;
  return w;
}

}  // namespace qbk::bridge
