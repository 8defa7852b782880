// The GTK + WebKitGTK host of the pages: one web context for every window,
// the pages' own URI scheme, a message handler per window, and script
// evaluation to hand events to a page. Mechanism only: what is served, which
// caller may do what and when a page takes events are decided in src/shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

// How a window is built. Sizes and positions in logical pixels.
struct web_window_options {
  std::string label;
  std::string page;  // path and query inside the scheme, e.g. "index.html?oauth-hint=1"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;  // nullopt: centred when `center`, else left to the window manager
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool skip_taskbar = false;
  bool center = false;
  bool maximized = false;
  bool hide_on_close = true;  // a close request hides the window instead of destroying it
};

struct scheme_reply {
  int status = 200;
  std::string content_type;  // full value, e.g. "text/html; charset=utf-8"
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Every hook runs on the ui thread.
struct web_shell_hooks {
  // One request of the pages' scheme: the URL path (no query).
  std::function<scheme_reply(const std::string& path)> serve;
  // The top frame of a window's own page posted a message. `label` is the
  // window whose web view delivered it; the message is JSON text (without
  // the frame key and the call's name). `reply` must be called exactly once,
  // on the ui thread, with the JSON text the page's promise resolves to:
  // called before the hook returns it answers the message itself, called
  // later the answer goes to the page's dispatcher (dropped when the page's
  // document or the window is gone by then).
  std::function<void(const std::string& label, const std::string& message,
                     std::function<void(const std::string& reply_json)> reply)>
      message;
  // A window started loading a new document: its page cannot take events yet.
  std::function<void(const std::string& label)> page_loading;
  // A window's inner size changed.
  std::function<void(const std::string& label, int width, int height)> resized;
  // A window moved, resized, or changed its maximized/full-screen state.
  std::function<void(const std::string& label)> geometry_changed;
  // A link the page did not handle asked for a new window (target "_blank").
  std::function<void(const std::string& label, const std::string& uri)> external_link;
};

struct web_shell_options {
  std::string scheme;  // "quillbrook"
  std::string origin;  // "quillbrook://app": the only origin a window may show
  std::string app_name;
  // The program's name for the desktop: the windows' WM_CLASS is
  // ("<program_name>", "<Program_name>"), which the menu entry's
  // StartupWMClass names, whatever the executable file is called.
  std::string program_name;
  std::string app_version;  // "major.minor.micro"
  std::filesystem::path data_dir;   // local storage and the rest of the engine's data
  std::filesystem::path cache_dir;
  bool automation = false;  // allow WebKitWebDriver to drive the app
  bool console_to_stdout = false;
  // Logs every hand-off to a page when its page has taken it: the window,
  // the items, how long the first item waited for the script call (the
  // loop's turn, a full hand-off window) and how long the call took until
  // the page's dispatcher had run and the engine said so, in milliseconds,
  // and how many hand-offs' arguments the engine still holds then.
  bool hand_off_timing = false;
  // Installed at document start in the top frame of every window's own
  // documents (never in frames inside them, never in a foreign page); each
  // "__QBK_LABEL__" becomes the window's label as a JSON string, each
  // "__QBK_FRAME_KEY__" the window's frame key as a JSON string. The script
  // must send that key as the member "frame" of every message: a message
  // without it came from another frame and is refused.
  std::string bridge_script;
  // The default icon of every window: RGBA rows, icon_size x icon_size.
  std::vector<unsigned char> icon_rgba;
  int icon_size = 0;
  web_shell_hooks hooks;
};

// ui thread (the thread that will run the loop). Initialises GTK and the web
// context. Fails when there is no display.
result<void> web_shell_init(web_shell_options options);

// ui thread. Creates a window and starts loading its page. The first window
// created owns the web process that every later window shares.
result<void> create_web_window(const web_window_options& options);

// ui thread. Queues `envelope_json` (a JSON value) for the page's dispatcher,
// as data (parsed by the page, never run as script). What is queued for a
// window goes over in order, in one script call per loop turn carrying the
// whole list, and only once the page took the previous one; a new document
// of the window drops what was queued for the old one. No-op for an unknown
// label.
void dispatch_to_page(std::string_view label, const std::string& envelope_json);

// ui thread. Keeps `body` for the current document of window `label` to
// fetch from the pages' scheme, once, at the path returned
// ("/.held/<random name>"): a large answer goes to its page as a resource
// load, in pieces, instead of inside the one script call that carries the
// window's hand-off through the web process all windows share. Only that
// window's view gets it; a new document of the window, the window's end
// or `keep_for` unfetched drop it. Fails for an unknown label.
result<std::string> hold_for_page(std::string_view label, std::string body, std::string content_type,
                                  std::chrono::milliseconds keep_for = std::chrono::seconds(60));

// ui thread. How many bodies window `label` holds now (0 for an unknown label).
std::size_t held_for_page(std::string_view label);

// ui thread. Labels of the windows that exist now.
std::vector<std::string> web_window_labels();

// ui thread. Runs the loop until web_shell_quit; returns the exit code.
int web_shell_run();
// any thread.
void web_shell_quit(int code);

// ui thread, after web_shell_run returned. Destroys every window with its web
// view; the pages get no further messages or events.
void destroy_web_windows();

// ui thread. Runs fn on the ui thread after `ms` milliseconds.
void run_after(unsigned ms, std::function<void()> fn);

// any thread. Hands a URL to the desktop's default handler for its scheme.
result<void> open_with_default_handler(const std::string& uri);

// ui thread. Replaces the process with a fresh start of the same program and
// arguments (or `program` instead, e.g. one just installed over the running
// image); returns only on failure. Nothing this process opened (descriptors
// above standard error) reaches the new program.
result<void> restart_process(std::optional<std::filesystem::path> program = std::nullopt);

// The running executable, absolute.
result<std::filesystem::path> executable_path();

}  // namespace qbk::platform
