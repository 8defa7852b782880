/*
 * Decides whether a window label may run a command: by exact match with a rule's label list, by
 * the copilot scope, or by both. The enforcing path runs from apply_window_rule into the two
 * guards, which log a refusal and return one shared failure. window_rule_admits gives its answer
 * as a bool through a switch of its own, so a rule changed in one switch has to be changed in the
 * other.
 */
#include "bridge/window_guard.hpp"

#include <string>

#include <fmt/format.h>

#include "bridge/windows.hpp"
#include "common/log.hpp"

namespace qbk::bridge {
namespace {

unexpected_error refused() { return fail("window", std::string(window_refused_text)); }

// ["main", "copilot"]: the labels are ours (bound by the shell), so no escaping.
std::string bracketed(std::span<const std::string_view> labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += labels[i];
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

result<void> ensure_window_allowed(std::string_view window, std::span<const std::string_view> allowed) {
  for (auto label : allowed) {
    if (label == window) return {};
  }
  common::log_line(fmt::format("[security] blocked command from window='{}' allowed={}", window, bracketed(allowed)));
  return refused();
}

result<void> ensure_window_allowed(std::string_view window, std::initializer_list<std::string_view> allowed) {
  // The span only borrows the caller's braced list, which lasts until the end of the calling
  // expression; nothing here may keep it.
  return ensure_window_allowed(window, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

result<void> ensure_copilot_window(std::string_view window) {
  if (in_copilot_scope(window)) return {};
  common::log_line(fmt::format("[security] blocked copilot-scoped command from window='{}'", window));
  return refused();
}

result<void> apply_window_rule(window_rule rule, std::string_view window) {
  switch (rule) {
    case window_rule::any_copilot:
      return ensure_copilot_window(window);
    case window_rule::main_all_copilots:
      // Clones read the settings and the answer choices the primary window
      // reads; nothing is logged for them.
      if (window == main_window || in_copilot_scope(window)) return {};
      return ensure_window_allowed(window, window_rule_labels(rule));
    case window_rule::main_or_any_copilot:
      // A success returns at once; a failure of the first guard is dropped, and the copilot
      // guard's answer becomes the result.
      if (auto first = ensure_window_allowed(window, window_rule_labels(rule)); first) return first;
      return ensure_copilot_window(window);
    case window_rule::main_all_copilots_overlay:
    case window_rule::every_window:
      // The copilot's clones pass as the primary window does.
      if (in_copilot_scope(window)) return {};
      return ensure_window_allowed(window, window_rule_labels(rule));
    default:
      // Rules without a case of their own rest on their label list alone, so a clone passes only
      // if the list names it.
      return ensure_window_allowed(window, window_rule_labels(rule));
  }
}

bool window_rule_admits(window_rule rule, std::string_view window) {
  switch (rule) {
    case window_rule::any_copilot:
      return in_copilot_scope(window);
    case window_rule::main_or_any_copilot:
    case window_rule::main_all_copilots:
    case window_rule::main_all_copilots_overlay:
    case window_rule::every_window:
      // The scope test can only admit: a label outside it, such as "main", still goes on to the
      // rule's list below.
      if (in_copilot_scope(window)) return true;
      break;
    default:
      break;
  }
  for (auto label : window_rule_labels(rule)) {
    if (label == window) return true;
  }
  return false;
}

}  // namespace qbk::bridge
