#include "clipboard/clipboard.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
#include "platform/ui_thread.hpp"

namespace qbk::clipboard {
namespace {

using common::log_line;

// The clipboard lives on the ui thread; a call from there would wait on itself.
constexpr std::chrono::milliseconds ui_timeout{2000};
constexpr std::chrono::milliseconds undo_key_loan{300};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_terminal_class(std::string_view wm_class) {
  static constexpr std::array<std::string_view, 24> terminals{
      "gnome-terminal", "gnome-terminal-server", "konsole",   "xfce4-terminal", "mate-terminal", "lxterminal",
      "qterminal",      "terminator",            "tilix",     "alacritty",      "kitty",         "org.wezfurlong.wezterm",
      "wezterm",        "urxvt",                 "rxvt",      "st",             "st-256color",   "xterm",
      "uxterm",         "terminology",           "foot",      "guake",          "tilda",         "sakura"};
  std::string cls = lower(wm_class);
  auto dot = cls.find('.');
  std::string instance = dot == std::string::npos ? cls : cls.substr(0, dot);
  std::string klass = dot == std::string::npos ? cls : cls.substr(dot + 1);
  for (auto t : terminals) {
    if (instance == t || klass == t) return true;
  }
  return false;
}

result<platform::sent_shortcut> send_ctrl_shortcut(char ch, bool terminal_aware) {
  bool shift = terminal_aware && is_terminal_class(platform::window_class(platform::foreground_window()));
  return platform::send_ctrl_shortcut(ch, shift);
}

result<void> paste_via_clipboard(const std::string& text, const paste_timing& timing) {
  if (platform::on_ui_thread()) return fail("clipboard", "Task join error: paste must not run on the ui thread");
  std::optional<std::string> saved = platform::clipboard_read_text(ui_timeout);
  auto offer = platform::clipboard_offer_text(text, ui_timeout);
  if (!offer) {
    log_line(fmt::format("[paste] failed to set clipboard text: {}", offer.error().message));
    return fail("clipboard", fmt::format("Failed to set clipboard text: {}", offer.error().message));
  }
  log_line("[paste] clipboard offered");
  std::this_thread::sleep_for(timing.before_keystroke);
  // Fetches before the keystroke are clipboard managers copying the new
  // contents, not the paste.
  std::uint64_t before = (*offer)->fetches();
  auto deadline = std::chrono::steady_clock::now() + timing.fetch_wait;
  auto sent = send_ctrl_shortcut('v', true);
  if (!sent) {
    if (saved) (void)platform::clipboard_set_text(*saved, ui_timeout);
    return fail(sent.error());
  }
  log_line(sent->lent_key() ? "[paste] keystroke sent (on a key lent the letter v)" : "[paste] keystroke sent");
  // Restoring before the target fetched the transcript would paste the old
  // text instead; a target that never fetches gets fetch_wait.
  const bool fetched = (*offer)->wait_fetched(before, timing.fetch_wait);
  if (fetched) {
    log_line("[paste] fetched by the target");
    // A target that reads twice must find the transcript both times.
    for (auto seen = (*offer)->fetches(); std::chrono::steady_clock::now() < deadline; seen = (*offer)->fetches()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!(*offer)->wait_fetched(seen, std::min(timing.fetch_settle, left))) break;
    }
  }
  // The target has handled the keystroke (or never will): a lent key goes back.
  *sent = platform::sent_shortcut();
  if (!fetched) {
    // Nothing pasted (a layout whose paste key the target ignores, no text
    // field in front): putting the old text back would lose the words.
    log_line("[paste] nothing fetched the text; it stays on the clipboard");
    return fail("clipboard", k_not_taken);
  }
  if (saved) (void)platform::clipboard_set_text(*saved, ui_timeout);
  return {};
}

result<void> paste_text(const std::string& text) {
  log_line(fmt::format("[paste] starting, text_len={}", text.size()));
  auto r = paste_via_clipboard(text);
  if (!r) {
    log_line(fmt::format("[paste] failed: {}", r.error().message));
    return r;
  }
  log_line("[paste] success");
  return {};
}

result<void> send_undo_keystroke() {
  log_line("[undo] sending Ctrl+Z to foreground");
  auto r = send_ctrl_shortcut('z');
  if (!r) {
    log_line(fmt::format("[undo] failed: {}", r.error().message));
    return fail(r.error());
  }
  // Nothing tells when the target has read the key: a lent key stays for
  // a moment, long enough for a program that is not busy.
  if (r->lent_key()) std::this_thread::sleep_for(undo_key_loan);
  log_line("[undo] success");
  return {};
}

}  // namespace qbk::clipboard
