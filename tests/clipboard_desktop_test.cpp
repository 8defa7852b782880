// Paste and undo into a real GTK entry of another program, and bringing the
// remembered foreground window back.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clipboard/clipboard.hpp"
#include "foreground/foreground.hpp"
#include "hotkey/hotkey_system.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
#include "support/child_process.hpp"
#include "support/desktop_fixture.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using qbk::test::child_process;

// The next line of the target that starts with prefix (prefix removed).
std::optional<std::string> wait_line(child_process& c, const std::string& prefix, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = c.read_line(left);
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
  }
}

// The last line with that prefix among those that come until `settle` passes
// without output.
std::optional<std::string> latest_line(child_process& c, const std::string& prefix, std::chrono::milliseconds settle) {
  std::optional<std::string> out;
  while (auto line = c.read_line(settle)) {
    if (line->rfind(prefix, 0) == 0) out = line->substr(prefix.size());
  }
  return out;
}

const std::string target_path = std::string(QBK_BINARY_DIR) + "/tests/paste_target";

class ClipboardDesktop : public qbk::test::desktop_test {
 protected:

  // Starts the target and waits until it has the keyboard focus.
  static std::unique_ptr<child_process> start_target(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{target_path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = std::make_unique<child_process>(argv);
    auto xid = wait_line(*child, "window ", 5s);
    EXPECT_TRUE(xid.has_value()) << "the target did not come up";
    if (!xid) return child;
    auto want = std::stoull(*xid);
    // The focus may reach the window before the window manager makes it the
    // active one (the pointer's window takes the focus when the one before
    // went away): ask the window manager, as a click on it would.
    (void)qbk::test::run_command({"xdotool", "windowactivate", "--sync", *xid}, 5s);
    (void)qbk::test::wait_until([&] { return qbk::platform::foreground_window() == want; }, 2s, 10ms);
    EXPECT_EQ(qbk::platform::foreground_window(), want);
    return child;
  }
};

TEST_F(ClipboardDesktop, PastesIntoTheEntryAndPutsTheOldTextBack) {
  struct row {
    const char* name;
    int slow_ms;
    bool watcher;  // a clipboard manager fetches every new clipboard at once
  };
  for (const row r : {row{"prompt target", 0, false}, row{"target slow to fetch", 450, false},
                      row{"slow target beside a clipboard manager", 450, true}}) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args{"--clipboard", "old text", "--slow-ms", std::to_string(r.slow_ms)};
    if (r.watcher) args.push_back("--watch-clipboard");
    auto target = start_target(args);
    ASSERT_EQ(qbk::platform::clipboard_read_text(2s), std::optional<std::string>("old text"));

    auto begin = std::chrono::steady_clock::now();
    auto pasted = qbk::clipboard::paste_text("transcript — with ünïcode");
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(pasted.has_value()) << pasted.error().describe();

    EXPECT_EQ(latest_line(*target, "text ", 300ms), std::optional<std::string>("transcript — with ünïcode"));
    EXPECT_EQ(qbk::platform::clipboard_read_text(2s), std::optional<std::string>("old text"));
    // The restore waited for the fetch, not a fixed delay.
    EXPECT_GE(took, std::chrono::milliseconds(50 + r.slow_ms));
    EXPECT_LT(took, 1500ms);
  }
}

TEST_F(ClipboardDesktop, WithAnImageOnTheClipboardTheTranscriptStays) {
  auto target = start_target({"--clipboard-image"});
  ASSERT_FALSE(qbk::platform::clipboard_read_text(2s).has_value());
  ASSERT_TRUE(qbk::clipboard::paste_text("first").has_value());
  EXPECT_EQ(latest_line(*target, "text ", 300ms), std::optional<std::string>("first"));
  EXPECT_EQ(qbk::platform::clipboard_read_text(2s), std::optional<std::string>("first"));
}

// Layouts whose letters are all non-Latin: GTK 3 matches Ctrl+V only by the
// letter typed, which no key of such a layout types. The words reach the
// entry all the same; and a target that takes no paste is never reported as
// pasted: the words stay on the clipboard for the user.
TEST_F(ClipboardDesktop, LayoutsWithoutLatinLettersAndTargetsThatTakeNoPaste) {
  struct row {
    const char* name;
    const char* layout;
    bool takes_paste;
  };
  for (const row r : {row{"Russian alone", "ru", true}, row{"Greek alone", "gr", true},
                      row{"Hebrew alone", "il", true}, row{"a target that swallows Ctrl+V", "us", false},
                      row{"Russian alone, a target that swallows Ctrl+V", "ru", false}}) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args{"--clipboard", "old text"};
    if (!r.takes_paste) args.push_back("--ignore-paste");
    auto target = start_target(args);
    ASSERT_EQ(qbk::platform::clipboard_read_text(2s), std::optional<std::string>("old text"));
    ASSERT_EQ(std::system(("setxkbmap " + std::string(r.layout)).c_str()), 0);
    const auto keymap = [] { return qbk::test::run_command({"xkbcomp", "-xkb", std::getenv("DISPLAY"), "-"}, 5s).out; };
    const std::string keymap_before = keymap();
    auto pasted = qbk::clipboard::paste_text("dictated words");
    auto entry = latest_line(*target, "text ", 300ms);
    auto undone = qbk::clipboard::send_undo_keystroke();
    auto undo_seen = wait_line(*target, "undo", 2s).has_value();
    auto clipboard = qbk::platform::clipboard_read_text(2s);
    const std::string keymap_after = keymap();
    (void)std::system("setxkbmap us");
    // The user's keyboard is left as it was.
    EXPECT_FALSE(keymap_before.empty());
    EXPECT_TRUE(keymap_after == keymap_before) << "the keyboard's description changed";
    ASSERT_TRUE(undone.has_value()) << undone.error().describe();
    EXPECT_TRUE(undo_seen);
    if (r.takes_paste) {
      ASSERT_TRUE(pasted.has_value()) << pasted.error().describe();
      EXPECT_EQ(entry, std::optional<std::string>("dictated words"));
      EXPECT_EQ(clipboard, std::optional<std::string>("old text"));
    } else {
      ASSERT_FALSE(pasted.has_value());
      EXPECT_EQ(pasted.error().message, qbk::clipboard::k_not_taken);
      EXPECT_EQ(entry, std::nullopt);
      EXPECT_EQ(clipboard, std::optional<std::string>("dictated words"));
    }
  }
}

TEST_F(ClipboardDesktop, UndoTypesCtrlZIntoTheForegroundWindow) {
  auto target = start_target();
  ASSERT_TRUE(qbk::clipboard::send_undo_keystroke().has_value());
  EXPECT_TRUE(wait_line(*target, "undo", 2s).has_value());
}

// Chromium with one text area whose text it shows as the window's title.
class browser_target {
 public:
  browser_target() {
    char dir[] = "/tmp/qbk-browser-XXXXXX";
    if (mkdtemp(dir)) profile_ = dir;
    std::string page =
        "data:text/html,<title>qbk-loading</title><textarea autofocus style='width:100%;height:100%' "
        "onfocus='document.title=\"qbk-paste:\"%2Bthis.value' "
        "oninput='document.title=\"qbk-paste:\"%2Bthis.value'></textarea>";
    proc_ = std::make_unique<child_process>(std::vector<std::string>{
        "chromium", "--no-sandbox", "--no-first-run", "--disable-gpu", "--password-store=basic",
        "--disable-background-networking", "--log-level=3", "--user-data-dir=" + profile_, "--app=" + page});
    (void)qbk::test::wait_until(
        [&] {
          auto found = qbk::test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^qbk-"}, 5s);
          window_ = found.out.substr(0, found.out.find('\n'));
          return !window_.empty();
        },
        30s, 100ms);
  }
  ~browser_target() {
    proc_.reset();
    // The browser's helper processes outlive it by a moment and still write
    // to the profile: take it away once they let go (never throw from here).
    if (profile_.empty()) return;
    (void)qbk::test::wait_until(
        [&] {
          std::error_code ec;
          std::filesystem::remove_all(profile_, ec);
          return !ec && !std::filesystem::exists(profile_, ec);
        },
        5s, 100ms);
  }

  const std::string& window() const { return window_; }

  // The text area's text once it equals `want` (else what it holds after
  // 3 s); nullopt while the text area has not had the focus.
  std::optional<std::string> wait_text(const std::string& want) const {
    std::optional<std::string> text;
    (void)qbk::test::wait_until(
        [&] {
          auto out = qbk::test::run_command({"xdotool", "getwindowname", window_}, 5s).out;
          out = out.substr(0, out.find('\n'));
          text = out.starts_with("qbk-paste:") ? std::optional(out.substr(10)) : std::nullopt;
          return text == want;
        },
        3s, 50ms);
    return text;
  }

 private:
  std::string profile_;
  std::unique_ptr<child_process> proc_;
  std::string window_;
};

TEST_F(ClipboardDesktop, PastesIntoABrowserAndPutsTheOldTextBack) {
  struct row {
    const char* name;
    const char* layout;
  };
  // The browser reads the text twice for one paste: the old text may only
  // go back after both reads. Russian alone types no "v" or "z": Ctrl goes
  // with the keys where a US keyboard has them (lent the letters).
  for (const row r : {row{"US layout", "us"}, row{"Russian alone", "ru"}}) {
    SCOPED_TRACE(r.name);
    browser_target browser;
    ASSERT_FALSE(browser.window().empty()) << "the browser did not come up";
    ASSERT_EQ(qbk::test::run_command({"xdotool", "windowactivate", "--sync", browser.window()}).status, 0);
    ASSERT_EQ(browser.wait_text(""), std::optional<std::string>("")) << "the text area never had the focus";
    ASSERT_TRUE(qbk::platform::clipboard_set_text("old text", 2s).has_value());
    ASSERT_EQ(std::system(("setxkbmap " + std::string(r.layout)).c_str()), 0);
    auto pasted = qbk::clipboard::paste_text("pasted words");
    auto after_paste = browser.wait_text("pasted words");
    auto undone = qbk::clipboard::send_undo_keystroke();
    auto after_undo = browser.wait_text("");
    (void)std::system("setxkbmap us");
    ASSERT_TRUE(pasted.has_value()) << pasted.error().describe();
    ASSERT_TRUE(undone.has_value()) << undone.error().describe();
    EXPECT_EQ(after_paste, std::optional<std::string>("pasted words"));
    EXPECT_EQ(after_undo, std::optional<std::string>(""));
    EXPECT_EQ(qbk::platform::clipboard_read_text(2s), std::optional<std::string>("old text"));
  }
}

TEST_F(ClipboardDesktop, RemembersAndRestoresTheForegroundApplication) {
  auto first = start_target();
  auto first_window = qbk::platform::foreground_window();
  qbk::foreground::capture_foreground_app();
  EXPECT_EQ(qbk::foreground::get_last_foreground_app(), std::optional<std::string>("paste_target"));
  EXPECT_EQ(qbk::platform::window_class(first_window), "paste_target.Paste_target");

  auto second = start_target();
  ASSERT_NE(qbk::platform::foreground_window(), first_window);
  ASSERT_TRUE(qbk::foreground::restore_foreground_window(2s));
  // The restore returns once the window is in front, not after a fixed time.
  EXPECT_EQ(qbk::platform::foreground_window(), first_window);
  // Already in front: nothing to wait for.
  auto again = std::chrono::steady_clock::now();
  ASSERT_TRUE(qbk::foreground::restore_foreground_window(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);

  // The paste lands in the restored window.
  ASSERT_TRUE(qbk::clipboard::paste_text("back again").has_value());
  EXPECT_EQ(latest_line(*first, "text ", 300ms), std::optional<std::string>("back again"));
  EXPECT_FALSE(latest_line(*second, "text ", 50ms).has_value());
}

}  // namespace
