/*
 * Runs is_terminal_class over a table of window class strings, each paired with the expected
 * answer. Terminals match whether the class part is capitalised or lower case; editors, browsers
 * and the empty string give false, and a failure names its string.
 */
#include <gtest/gtest.h>

#include "clipboard/clipboard.hpp"

namespace {

TEST(Clipboard, TerminalEmulatorsAreKnownByTheirWindowClass) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"gnome-terminal-server.Gnome-terminal", true},
      {"konsole.konsole", true},
      {"xterm.XTerm", true},
      {"Alacritty.Alacritty", true},
      {"kitty.kitty", true},
      {"org.wezfurlong.wezterm.org.wezfurlong.wezterm", false},  // dots inside the instance name
      {"st-256color.st-256color", true},
      {"xfce4-terminal.Xfce4-terminal", true},
      {"gedit.Gedit", false},
      {"firefox.Firefox", false},
      {"Navigator.firefox", false},
      {"", false},
  };
  for (const auto& [cls, terminal] : cases) {
    SCOPED_TRACE(cls);
    EXPECT_EQ(qbk::clipboard::is_terminal_class(cls), terminal);
  }
}

}  // namespace
