#include "shell/shell.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <algorithm>

#include <fmt/format.h>

#include "common/log.hpp"
#include "bridge/windows.hpp"
#include "common/paths.hpp"
#include "bridge/command_registry.hpp"
#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "platform/ui_thread.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "qbk_version.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "bridge/page_messages.hpp"
#include "bridge/capabilities.hpp"
#include "shell/placement.hpp"
#include "shell/user_files.hpp"

namespace qbk::shell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Process-wide state of the shell; ui thread only unless marked.
struct shell_runtime {
  std::string policy;  // the content-security policy, built once from the endpoints
  bridge::event_queues queues;
  std::optional<fs::path> window_state_path;
  bool state_save_pending = false;
  window_state last_normal{};  // main's last geometry while neither maximized nor hidden
  bool have_normal = false;
};

shell_runtime& rt() {
  static shell_runtime r;
  return r;
}

// The web view's own folders; the system's temporary folder when neither the
// XDG variable nor HOME names a folder.
fs::path web_view_dir(const char* variable, const fs::path& under_home) {
  return common::xdg_base_dir(variable, under_home).value_or(fs::temp_directory_path()) / "Quillbrook" / "webview";
}


// ---- events to pages ----

void deliver(const std::string& envelope, const std::optional<std::string>& target) {
  auto to_one = [&](const std::string& label) {
    if (rt().queues.offer(label, envelope)) platform::dispatch_to_page(label, envelope);
  };
  if (target) {
    if (platform::window_exists(*target)) to_one(*target);
    return;
  }
  for (const auto& label : platform::web_window_labels()) to_one(label);
}

void install_event_sink() {
  bridge::set_event_sink([](const std::string& name, const json& payload, const std::optional<std::string>& target) {
    // Serialised once, here, on the sender's thread; every window gets the same text.
    std::string envelope = bridge::event_envelope(name, payload);
    platform::post_to_ui([envelope = std::move(envelope), target] { deliver(envelope, target); });
  });
}

// ---- the pages' scheme ----

platform::scheme_reply serve(const std::string& path) {
  auto served = serve_asset(embedded_assets(), path, rt().policy, random_nonce);
  if (!served) {
    common::log_line(fmt::format("[assets] {}", served.error().describe()));
    return {404, "text/plain; charset=utf-8", "Not found", {}};
  }
  platform::scheme_reply r;
  r.content_type = served->content_type;
  r.body = std::move(served->body);
  if (served->csp) r.headers.emplace_back("Content-Security-Policy", *served->csp);
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

// ---- messages from pages ----

void on_message(const std::string& label, const std::string& text, std::function<void(const std::string&)> reply) {
  auto message = bridge::parse_page_message(text);
  if (!message) {
    reply(bridge::reply_error(message.error().message));
    return;
  }
  switch (message->what) {
    case bridge::page_message::kind::ready: {
      for (const auto& envelope : rt().queues.page_ready(label)) platform::dispatch_to_page(label, envelope);
      reply(bridge::reply_ok(nullptr));
      return;
    }
    case bridge::page_message::kind::emit: {
      if (!bridge::operation_granted(label, "plugin:event|emit")) {
        common::log_line(fmt::format("[security] refused an event relay from window '{}'", label));
        reply(bridge::reply_error("plugin:event|emit is not allowed in this window"));
        return;
      }
      auto sent = bridge::emit_event(message->event, message->payload);
      reply(sent ? bridge::reply_ok(nullptr) : bridge::reply_error(sent.error().message));
      return;
    }
    case bridge::page_message::kind::invoke:
      break;
  }
  const std::string& cmd = message->cmd;
  if (bridge::is_shell_operation(cmd)) {
    if (!bridge::operation_granted(label, cmd)) {
      common::log_line(fmt::format("[security] refused {} from window '{}'", cmd, label));
      reply(bridge::reply_error(fmt::format("{} is not allowed in this window", cmd)));
      return;
    }
    auto answer = run_shell_operation(label, cmd, message->args);
    reply(answer ? bridge::reply_ok(*answer) : bridge::reply_error(answer.error().message));
    return;
  }
  // The dispatcher may answer from any thread; the page is answered on ours.
  bridge::dispatch_command(label, cmd, message->args, [reply = std::move(reply)](bridge::command_reply r) {
    std::string text = r.ok ? bridge::reply_ok(r.value) : bridge::reply_error(r.error);
    platform::post_to_ui([reply, text = std::move(text)] { reply(text); });
  });
}

// ---- window state of main ----

void save_window_state_now() {
  rt().state_save_pending = false;
  if (!rt().window_state_path || !rt().have_normal) return;
  window_state s = rt().last_normal;
  s.maximized = platform::window_is_maximized(bridge::main_window);
  if (auto r = write_window_state(*rt().window_state_path, s); !r) {
    common::log_line(fmt::format("[window] could not save the window state: {}", r.error().describe()));
  }
}

void on_geometry_changed(const std::string& label) {
  if (label != bridge::main_window) return;
  if (platform::window_is_visible(bridge::main_window) && !platform::window_is_maximized(bridge::main_window) &&
      !platform::window_is_minimized(bridge::main_window)) {
    if (auto inner = platform::window_inner(bridge::main_window)) {
      rt().last_normal = {inner->x, inner->y, inner->width, inner->height, false, false};
      rt().have_normal = true;
    }
  }
  if (rt().state_save_pending) return;
  rt().state_save_pending = true;
  // Moves come in bursts while the user drags: write once it settles.
  platform::run_after(500, save_window_state_now);
}

// Applies the saved state when its place is still on a monitor.
void apply_saved_state(bridge::window_spec& spec) {
  if (!rt().window_state_path) return;
  auto saved = read_window_state(*rt().window_state_path);
  if (!saved) return;
  int width = std::max(saved->width, spec.min_width.value_or(1));
  int height = std::max(saved->height, spec.min_height.value_or(1));
  bool on_screen = false;
  for (const auto& m : platform::monitors()) {
    const auto& g = m.geometry;
    int cx = saved->x + width / 2, cy = saved->y + 16;
    if (cx >= g.x && cx < g.x + g.width && cy >= g.y && cy < g.y + g.height) on_screen = true;
  }
  spec.width = width;
  spec.height = height;
  if (on_screen) {
    spec.x = saved->x;
    spec.y = saved->y;
    spec.center = false;
  }
  rt().last_normal = {on_screen ? saved->x : 0, on_screen ? saved->y : 0, width, height, false, false};
  rt().have_normal = on_screen;
  if (saved->maximized) platform::run_after(0, [] { platform::window_maximize(bridge::main_window); });
}

// ---- helpers for shell operations ----

result<int> int_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return fail("args", fmt::format("missing number `{}`", key));
  double v = it->get<double>();
  if (!std::isfinite(v) || std::fabs(v) > 1e6) return fail("args", fmt::format("`{}` is out of range", key));
  return static_cast<int>(std::lround(v));
}

json monitor_json(const platform::monitor& m) {
  return {{"position", {{"x", m.geometry.x}, {"y", m.geometry.y}}},
          {"size", {{"width", m.geometry.width}, {"height", m.geometry.height}}},
          {"work_area",
           {{"position", {{"x", m.work_area.x}, {"y", m.work_area.y}}},
            {"size", {{"width", m.work_area.width}, {"height", m.work_area.height}}}}},
          {"scale_factor", m.scale},
          {"primary", m.primary}};
}

// "#rgb", "#rrggbb" or "#rrggbbaa".
std::optional<std::array<int, 4>> parse_color(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::string digits = text.substr(1);
  if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  if (digits.size() == 6) digits += "ff";
  if (digits.size() != 8) return std::nullopt;
  std::array<int, 4> out{};
  for (int i = 0; i < 4; ++i) {
    int hi = hex(digits[2 * i]), lo = hex(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = hi * 16 + lo;
  }
  return out;
}

void close_copilot_window(const std::string& label) {
  // The fixed copilot window is reused for every session: it hides and parks.
  // Clones belong to one session and really close.
  if (label == bridge::copilot_window) {
    platform::window_hide(label);
    platform::window_move(label, bridge::parked_x, bridge::parked_y);
  } else {
    platform::window_destroy(label);
  }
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

}  // namespace

result<void> start_shell(const shell_options& options) {
  rt().policy = content_security_policy(backend::endpoint_settings());
  if (auto home = xdg_config_home()) rt().window_state_path = window_state_file(*home);

  platform::web_shell_options o;
  o.scheme = std::string(asset_scheme);
  o.origin = std::string(asset_origin);
  o.app_name = std::string(product_name);
  o.app_version = QBK_VERSION;
  o.data_dir = web_view_dir("XDG_DATA_HOME", fs::path(".local") / "share");
  o.cache_dir = web_view_dir("XDG_CACHE_HOME", ".cache");
  o.automation = options.automation;
  o.console_to_stdout = options.console_to_stdout;
  o.bridge_script = with_bridge_endpoints(bridge::bridge_script());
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
    if (label != bridge::main_window || !bridge::opener_url_allowed(uri)) return;
    if (auto r = platform::open_with_default_handler(uri); !r) {
      common::log_line(fmt::format("[opener] {}", r.error().describe()));
    }
  };
  if (auto r = platform::web_shell_init(std::move(o)); !r) return r;

  install_event_sink();

  bridge::window_spec main = bridge::main_window_spec();
  apply_saved_state(main);
  return platform::create_web_window(main);
}

result<void> create_setup_windows(const std::function<bool()>& stealth_on) {
  if (!platform::window_exists(bridge::main_window)) return fail("shell", "main window not found");
  // Rounded corners for main and square ones for the others are the window
  // manager's on X11; there is nothing to ask for.
  if (auto r = platform::create_web_window(bridge::overlay_window_spec()); !r) return r;
  platform::window_hide(bridge::overlay_window);
  if (auto r = platform::create_web_window(bridge::copilot_window_spec()); !r) return r;
  static std::once_flag capture_note;
  std::call_once(capture_note, [] {
    common::log_line("[window] X11 cannot keep a window out of screen captures; the copilot window is capturable");
  });
  if (stealth_on && stealth_on()) set_stealth_taskbar(true);
  if (auto r = platform::create_web_window(bridge::oauth_hint_window_spec()); !r) return r;
  return {};
}

int run_shell() { return platform::web_shell_run(); }

void close_shell() {
  // Answers and events already posted still reach their pages.
  platform::drain_ui_queue();
  if (rt().state_save_pending || rt().have_normal) save_window_state_now();
  // Events of threads that were let go (commands past their grace) have no
  // window to go to from here on.
  bridge::set_event_sink({});
  platform::destroy_web_windows();
  // What the web views posted while they were torn down.
  platform::drain_ui_queue();
}

void request_exit(int code) { platform::web_shell_quit(code); }

void set_stealth_taskbar(bool enabled) {
  auto apply = [enabled] {
    std::vector<std::string> labels{std::string(bridge::main_window), std::string(bridge::copilot_window)};
    for (int n = bridge::first_copilot_clone; n <= bridge::last_copilot_clone; ++n)
      labels.push_back(bridge::copilot_clone_label(n));
    for (const auto& label : labels) {
      if (!platform::window_exists(label)) continue;
      platform::window_set_skip_taskbar(label, enabled);
    }
  };
  if (platform::on_ui_thread()) apply();
  else platform::post_to_ui(apply);
}

result<json> resize_main_window(std::string_view state, double width, double height) {
  if (!platform::window_exists(bridge::main_window)) return fail("shell", "Main window not found");
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e5 || height > 1e5) {
    return fail("shell", fmt::format("set_min_size failed: invalid size {}x{}", width, height));
  }
  int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  platform::window_set_min_size(bridge::main_window, w, h);
  platform::window_resize(bridge::main_window, w, h);
  platform::window_center(bridge::main_window);
  auto describe = [](std::optional<platform::rect> r) {
    return r ? fmt::format("{}x{}", r->width, r->height) : std::string("unavailable");
  };
  common::log_line(fmt::format("[window] state={} requested=({:.0f}x{:.0f}) inner={} outer={}", state, width, height,
                               describe(platform::window_inner(bridge::main_window)), describe(platform::window_frame(bridge::main_window))));
  return json(nullptr);
}

void hide_overlay_after_delay(std::uint64_t delay_ms) {
  const std::uint64_t shown = platform::window_show_count(bridge::overlay_window);
  // A timer of the ui loop, not a sleeping thread: nothing outlives the loop
  // at exit, and the check and the hide happen where shows are applied.
  auto arm = [delay_ms, shown] {
    platform::run_after(static_cast<unsigned>(std::min<std::uint64_t>(delay_ms, 60'000)), [delay_ms, shown] {
      if (platform::window_show_count(bridge::overlay_window) != shown) {
        // A newer dictation showed the overlay while this hide waited.
        common::log_line(fmt::format("[overlay] Skipping the hide after {}ms: the overlay was shown again", delay_ms));
        return;
      }
      common::log_line(fmt::format("[overlay] Hiding after {}ms delay", delay_ms));
      platform::window_hide(bridge::overlay_window);
    });
  };
  if (platform::on_ui_thread()) arm();
  else platform::post_to_ui(arm);
}

result<json> place_oauth_hint_window() {
  common::log_line("[oauth-hint] show_oauth_hint_window called");
  if (!platform::window_exists(bridge::oauth_hint_window)) {
    common::log_line("[oauth-hint] window not found");
    return fail("shell", "oauth hint window not found");
  }
  std::optional<point> cursor;
  if (auto c = platform::cursor_position()) cursor = point{c->first, c->second};
  auto list = platform::monitors();
  std::optional<platform::monitor> chosen;
  if (cursor) chosen = monitor_containing(list, *cursor);
  if (!chosen) chosen = platform::window_monitor(bridge::oauth_hint_window);
  point at{200, 80};
  if (chosen) {
    const auto& g = chosen->geometry;
    common::log_line(fmt::format("[oauth-hint] positioning on monitor at ({}, {}), size {}x{}, scale {}", g.x, g.y,
                                 g.width, g.height, chosen->scale));
    at = oauth_hint_position(*chosen);
  }
  platform::window_move_physical(bridge::oauth_hint_window, at.x, at.y);
  platform::window_show(bridge::oauth_hint_window, false);
  return json(nullptr);
}

result<json> park_oauth_hint_window() {
  if (!platform::window_exists(bridge::oauth_hint_window)) return json(nullptr);
  platform::window_hide(bridge::oauth_hint_window);
  platform::window_move(bridge::oauth_hint_window, bridge::parked_x, bridge::parked_y);
  return json(nullptr);
}

nlohmann::json platform_capabilities() {
  return {
      {"os", "linux"},
      {"system_audio", true},
      {"stealth_mode", true},
      {"default_dictation_hotkey", "F8"},
      {"answer_hotkey", "Alt+H"},
      {"capture_exclusion", false},
  };
}

void register_shell_commands() {
  bridge::register_command_handler("get_platform_capabilities",
                                   [](const bridge::command_call&) -> result<json> { return platform_capabilities(); });
  // The handlers run where the dispatcher calls them; window changes are
  // applied on the ui thread, where these run their GTK work.
  auto on_ui_answer = [](std::function<result<json>()> work) {
    return [work = std::move(work)](const bridge::command_call&) -> result<json> {
      if (platform::on_ui_thread()) return work();
      platform::post_to_ui([work] { (void)work(); });
      return json(nullptr);
    };
  };
  bridge::register_command_handler("resize_main_window", [](const bridge::command_call& call) -> result<json> {
    std::string state = call.args.value("state", std::string());
    double width = call.args.value("width", 0.0), height = call.args.value("height", 0.0);
    if (platform::on_ui_thread()) return resize_main_window(state, width, height);
    platform::post_to_ui([state, width, height] { (void)resize_main_window(state, width, height); });
    return json(nullptr);
  });
  bridge::register_command_handler("show_oauth_hint_window", on_ui_answer(place_oauth_hint_window));
  bridge::register_command_handler("hide_oauth_hint_window", on_ui_answer(park_oauth_hint_window));
}

result<json> run_shell_operation(const std::string& label, std::string_view key, const json& args) {
  const std::string_view op = key.substr(key.find('|') + 1);
  const std::string_view component = key.substr(7, key.find('|') - 7);

  if (component == "window") {
    if (op == "show") return platform::window_show(label, true), json(nullptr);
    if (op == "hide") return platform::window_hide(label), json(nullptr);
    if (op == "minimize") return platform::window_minimize(label), json(nullptr);
    if (op == "unminimize") return platform::window_unminimize(label), json(nullptr);
    if (op == "maximize") return platform::window_maximize(label), json(nullptr);
    if (op == "unmaximize") return platform::window_unmaximize(label), json(nullptr);
    if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      if (platform::window_is_maximized(label)) platform::window_unmaximize(label);
      else platform::window_maximize(label);
      return json(nullptr);
    }
    if (op == "set_focus") return platform::window_focus(label), json(nullptr);
    if (op == "start_dragging") return platform::window_start_dragging(label), json(nullptr);
    if (op == "close" || op == "destroy") return close_copilot_window(label), json(nullptr);
    if (op == "set_position") {
      auto x = int_arg(args, "x"), y = int_arg(args, "y");
      if (!x) return fail(x.error());
      if (!y) return fail(y.error());
      platform::window_move(label, *x, *y);
      return json(nullptr);
    }
    if (op == "set_size") {
      auto w = int_arg(args, "width"), h = int_arg(args, "height");
      if (!w) return fail(w.error());
      if (!h) return fail(h.error());
      if (*w < 1 || *h < 1) return fail("args", "the size must be positive");
      platform::window_resize(label, *w, *h);
      return json(nullptr);
    }
    if (op == "set_theme") {
      auto it = args.find("theme");
      if (it == args.end() || it->is_null()) return platform::window_set_theme(label, std::nullopt), json(nullptr);
      if (!it->is_string() || (*it != "light" && *it != "dark")) return fail("args", "theme must be \"light\", \"dark\" or null");
      platform::window_set_theme(label, it->get<std::string>());
      return json(nullptr);
    }
    if (op == "set_background_color") {
      auto it = args.find("color");
      std::optional<std::array<int, 4>> rgba;
      if (it != args.end() && it->is_string()) rgba = parse_color(it->get<std::string>());
      if (!rgba) return fail("args", "color must be \"#rrggbb\" or \"#rrggbbaa\"");
      platform::window_set_background_color(label, (*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]);
      return json(nullptr);
    }
    if (op == "is_maximized") return json(platform::window_is_maximized(label));
    if (op == "is_minimized") return json(platform::window_is_minimized(label));
    if (op == "is_visible") return json(platform::window_is_visible(label));
    if (op == "is_focused") return json(platform::window_is_focused(label));
    if (op == "is_fullscreen") return json(false);
    if (op == "is_decorated") return json(false);
    if (op == "is_always_on_top") return json(label != bridge::main_window);
    if (op == "is_resizable") return json(label == bridge::main_window || bridge::is_copilot_label(label));
    if (op == "scale_factor") return json(platform::window_scale(label));
    if (op == "title") return json(platform::window_title(label).value_or(""));
    if (op == "theme") return json(nullptr);
    if (op == "inner_size" || op == "outer_size" || op == "inner_position" || op == "outer_position") {
      auto r = op.starts_with("inner") ? platform::window_inner(label) : platform::window_frame(label);
      if (!r) return fail("shell", "window not found");
      if (op.ends_with("size")) return json{{"width", r->width}, {"height", r->height}};
      return json{{"x", r->x}, {"y", r->y}};
    }
    if (op == "current_monitor") {
      auto m = platform::window_monitor(label);
      return m ? monitor_json(*m) : json(nullptr);
    }
    if (op == "primary_monitor" || op == "available_monitors") {
      json list = json::array();
      json primary = nullptr;
      for (const auto& m : platform::monitors()) {
        list.push_back(monitor_json(m));
        if (m.primary && primary.is_null()) primary = monitor_json(m);
      }
      if (op == "available_monitors") return list;
      return primary.is_null() && !list.empty() ? list[0] : primary;
    }
    if (op == "cursor_position") {
      auto c = platform::cursor_position();
      if (!c) return fail("shell", "the pointer position is unavailable");
      return json{{"x", c->first}, {"y", c->second}};
    }
  } else if (component == "app") {
    if (op == "version") return json(QBK_VERSION);
    if (op == "name") return json(product_name);
    if (op == "identifier") return json(app_identifier);
  } else if (component == "event") {
    if (op == "listen" || op == "unlisten") return json(nullptr);  // kept by the page's own bridge
    if (op == "emit" || op == "emit_to") {
      auto event = args.find("event");
      if (event == args.end() || !event->is_string()) return fail("args", "missing text `event`");
      json payload = args.value("payload", json(nullptr));
      result<void> sent;
      if (op == "emit") {
        sent = bridge::emit_event(event->get<std::string>(), payload);
      } else {
        auto target = args.find("target");
        if (target == args.end() || !target->is_string()) return fail("args", "missing text `target`");
        sent = bridge::emit_event_to(target->get<std::string>(), event->get<std::string>(), payload);
      }
      if (!sent) return fail(sent.error());
      return json(nullptr);
    }
  } else if (component == "opener") {
    if (op == "open_url") {
      auto url = args.find("url");
      if (url == args.end() || !url->is_string()) return fail("args", "missing text `url`");
      if (!bridge::opener_url_allowed(url->get_ref<const std::string&>())) {
        common::log_line("[security] refused to open a URL outside http, https, mailto and tel");
        return fail("opener", "Not allowed to open this URL");
      }
      if (auto r = platform::open_with_default_handler(url->get<std::string>()); !r) return fail(r.error());
      return json(nullptr);
    }
    if (op == "reveal_item_in_dir") {
      auto path = args.find("path");
      if (path == args.end() || !path->is_string()) return fail("args", "missing text `path`");
      fs::path p(path->get<std::string>());
      std::error_code ec;
      if (!p.is_absolute() || !fs::exists(p, ec)) return fail("opener", "The item does not exist");
      // The folder that holds the item opens in the file manager.
      std::string folder = fs::is_directory(p, ec) ? p.string() : p.parent_path().string();
      if (auto r = platform::open_with_default_handler("file://" + folder); !r) return fail(r.error());
      return json(nullptr);
    }
  } else if (component == "autostart") {
    auto home = xdg_config_home();
    if (!home) return fail(home.error());
    if (op == "is_enabled") return json(autostart_enabled(*home));
    if (op == "disable") {
      if (auto r = disable_autostart(*home); !r) return fail(r.error());
      return json(nullptr);
    }
    if (op == "enable") {
      auto exe = platform::executable_path();
      if (!exe) return fail(exe.error());
      if (auto r = enable_autostart(*home, *exe); !r) return fail(r.error());
      return json(nullptr);
    }
  } else if (component == "process") {
    if (op == "exit") {
      int code = 0;
      if (auto it = args.find("code"); it != args.end() && it->is_number_integer()) code = it->get<int>();
      request_exit(code);
      return json(nullptr);
    }
    if (op == "restart") {
      save_window_state_now();
      if (auto r = platform::restart_process(); !r) return fail(r.error());
      return json(nullptr);
    }
  } else if (component == "updater") {
    return fail("updater", "Updates are not available in this build yet.");
  }
  return fail("shell", fmt::format("{} is not available", key));
}

}  // namespace qbk::shell
