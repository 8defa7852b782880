// The shell's lifecycle: start, the setup windows, the loop and the close.
#include "shell/shell.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "backend/endpoints.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "platform/ui_thread.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "qbk_version.hpp"
#include "shell/app_config.hpp"
#include "shell/operations.hpp"
#include "shell/shell_internal.hpp"

namespace qbk::shell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The web view's own folders; the system's temporary folder when neither the
// XDG variable nor HOME names a folder.
fs::path web_view_dir(const char* variable, const fs::path& under_home) {
  return common::xdg_base_dir(variable, under_home).value_or(fs::temp_directory_path()) / "Quillbrook" / "webview";
}

std::string with_bridge_endpoints(std::string_view script) {
  // Endpoints are settings of our own (validated URLs and the public key),
  // written as a JSON literal.
  std::string endpoints = backend::endpoints_json(backend::endpoint_settings()).dump(-1, ' ', true, json::error_handler_t::replace);
  std::string s(script);
  const std::string_view mark = "__QBK_ENDPOINTS__";
  for (size_t pos = s.find(mark); pos != std::string::npos; pos = s.find(mark, pos + endpoints.size())) {
    s.replace(pos, mark.size(), endpoints);
  }
  return s;
}

// Added to the bridge script when start-up timing is asked for: `main`'s page
// hands the shell its navigation start and first contentful paint, both in
// milliseconds since the epoch, once that paint happened.
constexpr std::string_view startup_timing_script = R"JS((() => {
  const q = window.__QBK_INTERNALS__;
  if (!q || q.label !== 'main' || typeof PerformanceObserver !== 'function') return;
  const observer = new PerformanceObserver((list) => {
    const paint = list.getEntries().find((e) => e.name === 'first-contentful-paint');
    if (!paint) return;
    observer.disconnect();
    const origin = performance.timeOrigin;
    q.invoke('plugin:app|startup_timing', { navigation_start: origin, first_contentful_paint: origin + paint.startTime })
      .catch(() => {});
  });
  observer.observe({ type: 'paint', buffered: true });
})();
)JS";

}  // namespace

shell_runtime& rt() {
  // process-wide: the one web shell of the process (its windows, the pages'
  // queues), which the features' commands reach through free functions.
  static shell_runtime r;
  return r;
}

result<void> start_shell(const shell_options& options) {
  rt().policy = content_security_policy(backend::endpoint_settings());
  if (auto home = xdg_config_home()) load_window_states(window_state_file(*home));

  platform::web_shell_options o;
  o.scheme = std::string(asset_scheme);
  o.origin = std::string(asset_origin);
  o.app_name = std::string(product_name);
  o.program_name = "quillbrook";
  o.app_version = QBK_VERSION;
  o.data_dir = web_view_dir("XDG_DATA_HOME", fs::path(".local") / "share");
  o.cache_dir = web_view_dir("XDG_CACHE_HOME", ".cache");
  o.automation = options.automation;
  o.console_to_stdout = options.console_to_stdout;
  o.hand_off_timing = options.hand_off_timing;
  o.bridge_script = with_bridge_endpoints(bridge::bridge_script());
  rt().startup_timing = options.startup_timing;
  rt().commands = options.commands;
  if (options.startup_timing) o.bridge_script += startup_timing_script;
  o.icon_rgba = default_icon_rgba();
  o.icon_size = default_icon_size;
  o.hooks.serve = serve;
  o.hooks.message = on_message;
  o.hooks.page_loading = [](const std::string& label) { rt().queues.page_loading(label); };
  o.hooks.resized = [](const std::string& label, int width, int height) {
    bridge::emit_event_to(label, "qbk://resize", {{"width", width}, {"height", height}});
  };
  o.hooks.geometry_changed = on_geometry_changed;
  o.hooks.external_link = [](const std::string& label, const std::string& uri) {
    // Every window's links, by the same rule as the opener's open_url.
    if (!external_target_allowed(uri, backend::endpoint_settings().site_url, backend::endpoint_settings().support_email)) {
      common::log_line(fmt::format("[security] refused a link from window '{}' outside the web site and support", label));
      return;
    }
    if (auto r = platform::open_with_default_handler(uri); !r) {
      common::log_line(fmt::format("[opener] {}", r.error().describe()));
    }
  };
  if (auto r = platform::web_shell_init(std::move(o)); !r) return r;

  install_event_sink();
  return {};
}

result<void> create_main_window() { return create_window(bridge::main_window_spec()); }

result<void> create_setup_windows(const std::function<bool()>& stealth_on) {
  if (!platform::window_exists(bridge::main_window)) return fail("shell", "main window not found");
  // Rounded corners for main and square ones for the others are the window
  // manager's on X11; there is nothing to ask for.
  if (auto r = create_window(bridge::overlay_window_spec()); !r) return r;
  platform::window_hide(bridge::overlay_window);
  if (stealth_on && stealth_on()) set_stealth_taskbar(true);
  return {};
}

namespace {

// The windows made on first use need `main` (its view made the web context)
// and a shell that is not closing.
result<void> can_make_window(std::string_view label) {
  if (rt().closing) return fail("shell", fmt::format("the app is closing; {} is not made", label));
  if (!platform::window_exists(bridge::main_window)) return fail("shell", "main window not found");
  return {};
}

}  // namespace

result<void> ensure_copilot_window() {
  if (platform::window_exists(bridge::copilot_window)) return {};
  if (auto r = can_make_window(bridge::copilot_window); !r) return r;
  bridge::window_spec spec = bridge::copilot_window_spec();
  // The taskbar state `main` has, set before the window maps.
  spec.skip_taskbar = spec.skip_taskbar || rt().stealth_taskbar;
  if (auto r = create_window(std::move(spec)); !r) return r;
  common::log_line("[window] copilot window made");
  // process-wide: a note said once per process in the log, not state of a window.
  static std::once_flag capture_note;
  std::call_once(capture_note, [] {
    common::log_line("[window] X11 cannot keep a window out of screen captures; the copilot window is capturable");
  });
  return {};
}

result<void> ensure_oauth_hint_window() {
  if (platform::window_exists(bridge::oauth_hint_window)) return {};
  if (auto r = can_make_window(bridge::oauth_hint_window); !r) return r;
  if (auto r = create_window(bridge::oauth_hint_window_spec()); !r) return r;
  common::log_line("[window] sign-in hint window made");
  return {};
}

void create_setup_windows_after_main(std::function<bool()> stealth_on, std::function<void(const error&)> failed,
                                     unsigned fallback_ms) {
  // A short wait after the ready message: `main`'s start-up requests are
  // answered, and its page shows its first screen, before the overlay's page
  // starts loading in the web process they share.
  constexpr unsigned after_ready_ms = 50;
  auto once = std::make_shared<bool>(false);
  auto build = [once, stealth_on = std::move(stealth_on), failed = std::move(failed)] {
    if (std::exchange(*once, true) || rt().closing) return;
    rt().after_main_ready = {};
    if (auto r = create_setup_windows(stealth_on); !r) failed(r.error());
  };
  rt().after_main_ready = [build] { platform::run_after(after_ready_ms, build); };
  platform::run_after(fallback_ms, build);
}

int run_shell() { return platform::web_shell_run(); }

void close_shell() {
  rt().closing = true;
  rt().after_main_ready = {};
  // Answers and events already posted still reach their pages.
  platform::drain_ui_queue();
  save_window_state_now();
  // Events of threads that were let go (commands past their grace) have no
  // window to go to from here on.
  bridge::set_event_sink({});
  platform::destroy_web_windows();
  // What the web views posted while they were torn down.
  platform::drain_ui_queue();
}

void request_exit(int code) { platform::web_shell_quit(code); }

namespace {
// process-wide: the program to start again once this process has exited,
// asked for by any command and read at the very end of main.
std::mutex restart_mutex;
// process-wide: guarded by restart_mutex (above).
std::optional<fs::path> restart_program;
}  // namespace

void request_restart(fs::path program) {
  {
    std::lock_guard lock(restart_mutex);
    restart_program = std::move(program);
  }
  request_exit(0);
}

std::optional<fs::path> take_restart_request() {
  std::lock_guard lock(restart_mutex);
  return std::exchange(restart_program, std::nullopt);
}

}  // namespace qbk::shell
