/*
 * Decides what a window may do, from its label and the operation's key, and which addresses may be
 * handed to the desktop. For operations, the label is mapped to one bit and the key's row in a
 * constant table is tested for that bit; an unknown label or key is refused. For addresses, the
 * target is trimmed, checked for control characters and then compared as a mail recipient or as an
 * https host. The functions keep no state, so they can be called in any order.
 */
#include "shell/capabilities.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <string>

namespace qbk::shell {
namespace {

// Which windows a grant names.
enum window_set : unsigned {
  // Each value is a bit of its own, so that a grant can name several windows at once; a new window
  // needs the next free power of two.
  w_main = 1,
  w_copilot = 2,  // `copilot` and its clones
  w_overlay = 4,
  w_oauth_hint = 8,
};

// `windows` is an OR of window_set bits, held as a plain unsigned because such a combination is no
// longer one of the named values.
struct grant {
  std::string_view key;
  unsigned windows;
};

// Leaves out w_oauth_hint, so a row that the sign-in hint needs must add that bit explicitly, as
// listen and unlisten do.
constexpr unsigned core_default = w_main | w_copilot | w_overlay;

// The resolved table of the four capabilities. `core:default` (app, event,
// window queries and the rest) goes to every window but the sign-in hint,
// which may only listen.
constexpr std::array grants{
    // window operations beyond the queries
    grant{"plugin:window|start_dragging", w_main | w_copilot},
    grant{"plugin:window|set_position", w_main | w_copilot},
    grant{"plugin:window|set_size", w_copilot},
    grant{"plugin:window|show", w_main | w_copilot},
    grant{"plugin:window|hide", w_main | w_copilot},
    grant{"plugin:window|minimize", w_main | w_copilot},
    grant{"plugin:window|maximize", w_main},
    grant{"plugin:window|unmaximize", w_main | w_copilot},
    grant{"plugin:window|toggle_maximize", w_main},
    grant{"plugin:window|set_focus", w_main},
    grant{"plugin:window|unminimize", w_main},
    grant{"plugin:window|set_theme", w_main},
    grant{"plugin:window|set_background_color", w_main},
    grant{"plugin:window|close", w_copilot},
    grant{"plugin:window|destroy", w_copilot},
    // window queries of core:default (is_visible is also granted to copilot by name)
    grant{"plugin:window|is_maximized", core_default},
    grant{"plugin:window|is_minimized", core_default},
    grant{"plugin:window|is_visible", core_default},
    grant{"plugin:window|is_focused", core_default},
    grant{"plugin:window|is_decorated", core_default},
    grant{"plugin:window|is_resizable", core_default},
    grant{"plugin:window|is_fullscreen", core_default},
    grant{"plugin:window|inner_size", core_default},
    grant{"plugin:window|outer_size", core_default},
    grant{"plugin:window|inner_position", core_default},
    grant{"plugin:window|outer_position", core_default},
    grant{"plugin:window|scale_factor", core_default},
    grant{"plugin:window|title", core_default},
    grant{"plugin:window|current_monitor", core_default},
    grant{"plugin:window|primary_monitor", core_default},
    grant{"plugin:window|available_monitors", core_default},
    grant{"plugin:window|cursor_position", core_default},
    grant{"plugin:window|theme", core_default},
    grant{"plugin:window|is_always_on_top", core_default},
    grant{"plugin:window|internal_toggle_maximize", core_default},
    // app
    grant{"plugin:app|version", core_default},
    grant{"plugin:app|name", core_default},
    grant{"plugin:app|identifier", core_default},
    // events: the sign-in hint may listen and stop listening, nothing else
    grant{"plugin:event|listen", core_default | w_oauth_hint},
    grant{"plugin:event|unlisten", core_default | w_oauth_hint},
    grant{"plugin:event|emit", core_default},
    grant{"plugin:event|emit_to", core_default},
    // main only
    grant{"plugin:autostart|enable", w_main},
    grant{"plugin:autostart|disable", w_main},
    grant{"plugin:autostart|is_enabled", w_main},
    grant{"plugin:opener|open_url", w_main},
    grant{"plugin:opener|reveal_item_in_dir", w_main},
    grant{"plugin:process|exit", w_main},
    grant{"plugin:process|restart", w_main},
    grant{"plugin:updater|check", w_main},
    grant{"plugin:updater|download", w_main},
    grant{"plugin:updater|install", w_main},
    grant{"plugin:updater|download_and_install", w_main},
};

// Clones share the bit of `copilot` and so have exactly its rights. 0 stands for an unknown label
// and matches no grant.
unsigned window_bit(std::string_view label) {
  if (label == "main") return w_main;
  if (label == "overlay") return w_overlay;
  if (label == "oauth_hint") return w_oauth_hint;
  if (is_copilot_label(label)) return w_copilot;
  return 0;
}

}  // namespace

// Tests the prefix alone: a key that no grant lists still counts as a shell operation, and
// operation_granted then refuses it.
bool is_shell_operation(std::string_view key) { return key.starts_with("plugin:"); }

bool is_copilot_clone_label(std::string_view label) {
  if (!label.starts_with("copilot-")) return false;
  auto digits = label.substr(8);
  // Refusing a leading zero leaves each clone one spelling: "copilot-2" passes, "copilot-02" does
  // not.
  if (digits.empty() || digits.size() > 2 || digits.front() == '0') return false;
  int n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The end pointer must reach the last character, because from_chars stops quietly at the first
  // non-digit: "2x" would otherwise pass as 2. The range then refuses "copilot-1" and
  // "copilot-33".
  return ec == std::errc{} && p == digits.data() + digits.size() && n >= 2 && n <= 32;
}

bool is_copilot_label(std::string_view label) { return label == "copilot" || is_copilot_clone_label(label); }

bool operation_granted(std::string_view label, std::string_view key) {
  unsigned bit = window_bit(label);
  if (bit == 0) return false;
  for (const auto& g : grants) {
    // The first row with this key decides, so all windows of an operation belong in one row; a
    // second row for the same key would never be read.
    if (g.key == key) return (g.windows & bit) != 0;
  }
  return false;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values, which bytes above 0x7f become
  // where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into `text`, so the caller's string must outlive it. For "  a b " the first kept
// index is 2 and the last 4, giving length 3; a text of blanks only gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  const std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Only `text` is folded, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// The host of an "https://" address, lower-cased; empty when there is a user
// part or none can be read. A backslash ends the host as a slash would: the
// browser reads "https://a.test\@b.test" as host a.test.
std::string https_host(std::string_view url) {
  if (!starts_with_nocase(url, "https://")) return {};
  auto rest = url.substr(8);
  auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // A bracketed IPv6 address is refused because the cut at the first ":" below would split it.
  if (authority.find('@') != std::string_view::npos || authority.starts_with('[')) return {};
  return lower(authority.substr(0, authority.find(':')));
}

}  // namespace

bool external_target_allowed(std::string_view target, std::string_view site_url, std::string_view support_email) {
  std::string_view t = trim_blanks(target);
  if (t.empty()) return false;
  // Runs after the trim, so it concerns characters inside the address. Browsers drop tabs and line
  // breaks within a URL, and the host compared here could then differ from the one opened. The
  // cast keeps UTF-8 bytes from counting as negative and being refused.
  for (char c : t) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (starts_with_nocase(t, "mailto:")) {
    auto rest = t.substr(7);
    std::string recipient = lower(trim_blanks(rest.substr(0, rest.find('?'))));
    return !recipient.empty() && recipient == lower(trim_blanks(support_email));
  }
  std::string host = https_host(t);
  if (host.empty()) return false;
  // The site address goes through the same reading, so if it is not https itself, no web page is
  // allowed.
  std::string site = https_host(site_url);
  if (site.empty()) return false;
  const std::string bare = site.starts_with("www.") ? site.substr(4) : site;
  return host == bare || host == "www." + bare;
}

}  // namespace qbk::shell
