#include "shell/shell.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <algorithm>

#include <fmt/format.h>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "lib/command_registry.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "lib/events.hpp"
#include "platform/ui_thread.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "qbk_version.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/capabilities.hpp"
#include "shell/endpoints.hpp"
#include "shell/placement.hpp"
#include "shell/user_files.hpp"
#include "updater/updater.hpp"

namespace qbk::shell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Process-wide state of the shell; ui thread only unless marked.
struct shell_runtime {
  std::string policy;  // the content-security policy, built once from the endpoints
  event_queues queues;
  std::optional<fs::path> window_state_path;
  bool state_save_pending = false;
  // Every window's state: as read at start, then each window's last geometry
  // while shown and neither maximized nor minimized. Windows that are gone
  // (a closed copilot clone) keep theirs for their next creation.
  window_states states;
  bool states_changed = false;  // something to write
};

shell_runtime& rt() {
  static shell_runtime r;
  return r;
}

// The web view's own folders; the system's temporary folder when neither the
// XDG variable nor HOME names a folder.
fs::path web_view_dir(const char* variable, const fs::path& under_home) {
  return config::xdg_base_dir(variable, under_home).value_or(fs::temp_directory_path()) / "Quillbrook" / "webview";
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
  lib::set_event_sink([](const std::string& name, const json& payload, const std::optional<std::string>& target) {
    // Serialised once, here, on the sender's thread; every window gets the same text.
    std::string envelope = event_envelope(name, payload);
    platform::post_to_ui([envelope = std::move(envelope), target] { deliver(envelope, target); });
  });
}

// ---- the pages' scheme ----

platform::scheme_reply serve(const std::string& path) {
  auto served = serve_asset(embedded_assets(), path, rt().policy, random_nonce);
  if (!served) {
    config::log_line(fmt::format("[assets] {}", served.error().describe()));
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
  auto message = parse_page_message(text);
  if (!message) {
    reply(reply_error(message.error().message));
    return;
  }
  switch (message->what) {
    case page_message::kind::ready: {
      for (const auto& envelope : rt().queues.page_ready(label)) platform::dispatch_to_page(label, envelope);
      reply(reply_ok(nullptr));
      return;
    }
    case page_message::kind::emit: {
      if (!operation_granted(label, "plugin:event|emit")) {
        config::log_line(fmt::format("[security] refused an event relay from window '{}'", label));
        reply(reply_error("plugin:event|emit is not allowed in this window"));
        return;
      }
      auto sent = lib::emit_event(message->event, message->payload);
      reply(sent ? reply_ok(nullptr) : reply_error(sent.error().message));
      return;
    }
    case page_message::kind::invoke:
      break;
  }
  const std::string& cmd = message->cmd;
  if (is_shell_operation(cmd)) {
    if (!operation_granted(label, cmd)) {
      config::log_line(fmt::format("[security] refused {} from window '{}'", cmd, label));
      reply(reply_error(fmt::format("{} is not allowed in this window", cmd)));
      return;
    }
    if (cmd.starts_with("plugin:updater|")) {
      // Checks and downloads take seconds: they run on the updater's thread.
      updater::run_updater_operation(label, cmd.substr(15), message->args, [reply](result<json> answer) {
        std::string text = answer ? reply_ok(*answer) : reply_error(answer.error().message);
        platform::post_to_ui([reply, text = std::move(text)] { reply(text); });
      });
      return;
    }
    auto answer = run_shell_operation(label, cmd, message->args);
    reply(answer ? reply_ok(*answer) : reply_error(answer.error().message));
    return;
  }
  // The dispatcher may answer from any thread; the page is answered on ours.
  lib::dispatch_command(label, cmd, message->args, [reply = std::move(reply)](lib::command_reply r) {
    std::string text = r.ok ? reply_ok(r.value) : reply_error(r.error);
    platform::post_to_ui([reply, text = std::move(text)] { reply(text); });
  });
}

// ---- the windows' saved state ----

void save_window_state_now() {
  rt().state_save_pending = false;
  if (!rt().window_state_path || !rt().states_changed) return;
  window_states states = rt().states;
  for (auto& [label, s] : states) {
    if (platform::window_exists(label)) s.maximized = platform::window_is_maximized(label);
  }
  if (auto r = write_window_states(*rt().window_state_path, states); !r) {
    config::log_line(fmt::format("[window] could not save the window state: {}", r.error().describe()));
  }
}

void on_geometry_changed(const std::string& label) {
  if (platform::window_is_visible(label) && !platform::window_is_maximized(label) &&
      !platform::window_is_minimized(label)) {
    if (auto inner = platform::window_inner(label)) {
      rt().states[label] = {inner->x, inner->y, inner->width, inner->height, false, false};
    }
  }
  rt().states_changed = true;
  if (rt().state_save_pending) return;
  rt().state_save_pending = true;
  // Moves come in bursts while the user drags: write once it settles.
  platform::run_after(500, save_window_state_now);
}

// Applies a window's saved state: the size of a resizable window, the place
// when the window's own spec leaves it open and it is still on a monitor, and
// maximized. Parked windows (copilot, the sign-in hint) are placed by their
// own operations, never by a saved place.
void apply_saved_state(window_spec& spec) {
  auto it = rt().states.find(spec.label);
  if (it == rt().states.end()) return;
  const window_state& saved = it->second;
  int width = spec.width, height = spec.height;
  if (spec.resizable) {
    width = std::max(saved.width, spec.min_width.value_or(1));
    height = std::max(saved.height, spec.min_height.value_or(1));
  }
  bool on_screen = false;
  for (const auto& m : platform::monitors()) {
    const auto& g = m.geometry;
    int cx = saved.x + width / 2, cy = saved.y + 16;
    if (cx >= g.x && cx < g.x + g.width && cy >= g.y && cy < g.y + g.height) on_screen = true;
  }
  spec.width = width;
  spec.height = height;
  if (on_screen && !spec.x && !spec.y) {
    spec.x = saved.x;
    spec.y = saved.y;
    spec.center = false;
  }
  if (saved.maximized && spec.resizable) {
    platform::run_after(0, [label = spec.label] { platform::window_maximize(label); });
  }
}

result<void> create_window(window_spec spec) {
  apply_saved_state(spec);
  return platform::create_web_window(spec);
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
  if (label == "copilot") {
    platform::window_hide(label);
    platform::window_move(label, parked_x, parked_y);
  } else {
    platform::window_destroy(label);
  }
}

std::string with_bridge_endpoints(std::string_view script) {
  // Endpoints are settings of our own (validated URLs and the public key),
  // written as a JSON literal.
  std::string endpoints = endpoints_json(endpoint_settings()).dump(-1, ' ', true, json::error_handler_t::replace);
  std::string s(script);
  const std::string_view mark = "__QBK_ENDPOINTS__";
  for (size_t pos = s.find(mark); pos != std::string::npos; pos = s.find(mark, pos + endpoints.size())) {
    s.replace(pos, mark.size(), endpoints);
  }
  return s;
}

}  // namespace

result<void> start_shell(const shell_options& options) {
  rt().policy = content_security_policy(endpoint_settings());
  if (auto home = xdg_config_home()) {
    rt().window_state_path = window_state_file(*home);
    rt().states = read_window_states(*rt().window_state_path);
  }

  platform::web_shell_options o;
  o.scheme = std::string(asset_scheme);
  o.origin = std::string(asset_origin);
  o.app_name = std::string(product_name);
  o.app_version = QBK_VERSION;
  o.data_dir = web_view_dir("XDG_DATA_HOME", fs::path(".local") / "share");
  o.cache_dir = web_view_dir("XDG_CACHE_HOME", ".cache");
  o.automation = options.automation;
  o.console_to_stdout = options.console_to_stdout;
  o.bridge_script = with_bridge_endpoints(bridge_script());
  o.icon_rgba = default_icon_rgba();
  o.icon_size = default_icon_size;
  o.hooks.serve = serve;
  o.hooks.message = on_message;
  o.hooks.page_loading = [](const std::string& label) { rt().queues.page_loading(label); };
  o.hooks.resized = [](const std::string& label, int width, int height) {
    lib::emit_event_to(label, "qbk://resize", {{"width", width}, {"height", height}});
  };
  o.hooks.geometry_changed = on_geometry_changed;
  o.hooks.external_link = [](const std::string& label, const std::string& uri) {
    // Every window's links, by the same rule as the opener's open_url.
    if (!external_target_allowed(uri, endpoint_settings().site_url, endpoint_settings().support_email)) {
      config::log_line(fmt::format("[security] refused a link from window '{}' outside the web site and support", label));
      return;
    }
    if (auto r = platform::open_with_default_handler(uri); !r) {
      config::log_line(fmt::format("[opener] {}", r.error().describe()));
    }
  };
  if (auto r = platform::web_shell_init(std::move(o)); !r) return r;

  install_event_sink();

  return create_window(main_window_spec());
}

result<void> create_setup_windows(const std::function<bool()>& stealth_on) {
  if (!platform::window_exists("main")) return fail("shell", "main window not found");
  // Rounded corners for main and square ones for the others are the window
  // manager's on X11; there is nothing to ask for.
  if (auto r = create_window(overlay_window_spec()); !r) return r;
  platform::window_hide("overlay");
  if (auto r = create_window(copilot_window_spec()); !r) return r;
  static std::once_flag capture_note;
  std::call_once(capture_note, [] {
    config::log_line("[window] X11 cannot keep a window out of screen captures; the copilot window is capturable");
  });
  if (stealth_on && stealth_on()) set_stealth_taskbar(true);
  if (auto r = create_window(oauth_hint_window_spec()); !r) return r;
  return {};
}

int run_shell() { return platform::web_shell_run(); }

void close_shell() {
  // Answers and events already posted still reach their pages.
  platform::drain_ui_queue();
  save_window_state_now();
  // Events of threads that were let go (commands past their grace) have no
  // window to go to from here on.
  lib::set_event_sink({});
  platform::destroy_web_windows();
  // What the web views posted while they were torn down.
  platform::drain_ui_queue();
}

void request_exit(int code) { platform::web_shell_quit(code); }

void set_stealth_taskbar(bool enabled) {
  auto apply = [enabled] {
    std::vector<std::string> labels{"main", "copilot"};
    for (int n = 2; n <= 32; ++n) labels.push_back(fmt::format("copilot-{}", n));
    for (const auto& label : labels) {
      if (!platform::window_exists(label)) continue;
      if (auto r = platform::window_set_skip_taskbar(label, enabled); !r) {
        config::log_line(fmt::format("[stealth] set_skip_taskbar({}) failed for {}: {}", enabled ? "true" : "false",
                                     label, r.error().message));
      }
    }
  };
  if (platform::on_ui_thread()) apply();
  else platform::post_to_ui(apply);
}

result<json> resize_main_window(std::string_view state, double width, double height) {
  if (!platform::window_exists("main")) return fail("shell", "Main window not found");
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e5 || height > 1e5) {
    return fail("shell", fmt::format("set_min_size failed: invalid size {}x{}", width, height));
  }
  int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  platform::window_set_min_size("main", w, h);
  platform::window_resize("main", w, h);
  platform::window_center("main");
  auto describe = [](std::optional<platform::rect> r) {
    return r ? fmt::format("{}x{}", r->width, r->height) : std::string("unavailable");
  };
  config::log_line(fmt::format("[window] state={} requested=({:.0f}x{:.0f}) inner={} outer={}", state, width, height,
                               describe(platform::window_inner("main")), describe(platform::window_frame("main"))));
  return json(nullptr);
}

void hide_overlay_after_delay(std::uint64_t delay_ms) {
  const std::uint64_t shown = platform::window_show_count("overlay");
  // A timer of the ui loop, not a sleeping thread: nothing outlives the loop
  // at exit, and the check and the hide happen where shows are applied.
  auto arm = [delay_ms, shown] {
    platform::run_after(static_cast<unsigned>(std::min<std::uint64_t>(delay_ms, 60'000)), [delay_ms, shown] {
      if (platform::window_show_count("overlay") != shown) {
        // A newer dictation showed the overlay while this hide waited.
        config::log_line(fmt::format("[overlay] Skipping the hide after {}ms: the overlay was shown again", delay_ms));
        return;
      }
      config::log_line(fmt::format("[overlay] Hiding after {}ms delay", delay_ms));
      platform::window_hide("overlay");
    });
  };
  if (platform::on_ui_thread()) arm();
  else platform::post_to_ui(arm);
}

result<json> place_oauth_hint_window() {
  config::log_line("[oauth-hint] show_oauth_hint_window called");
  if (!platform::window_exists("oauth_hint")) {
    config::log_line("[oauth-hint] window not found");
    return fail("shell", "oauth hint window not found");
  }
  std::optional<point> cursor;
  if (auto c = platform::cursor_position()) cursor = point{c->first, c->second};
  auto list = platform::monitors();
  std::optional<platform::monitor> chosen;
  if (cursor) chosen = monitor_containing(list, *cursor);
  if (!chosen) chosen = platform::window_monitor("oauth_hint");
  point at{200, 80};
  if (chosen) {
    const auto& g = chosen->geometry;
    config::log_line(fmt::format("[oauth-hint] positioning on monitor at ({}, {}), size {}x{}, scale {}", g.x, g.y,
                                 g.width, g.height, chosen->scale));
    at = oauth_hint_position(*chosen);
  }
  platform::window_move_physical("oauth_hint", at.x, at.y);
  platform::window_show("oauth_hint", false);
  return json(nullptr);
}

result<json> park_oauth_hint_window() {
  if (!platform::window_exists("oauth_hint")) return json(nullptr);
  platform::window_hide("oauth_hint");
  platform::window_move("oauth_hint", parked_x, parked_y);
  return json(nullptr);
}

void register_shell_commands() {
  // The handlers run on a command thread; the window work and its answer
  // happen on the ui thread afterwards, so the page gets the work's own
  // result. Nobody waits for the ui thread: the answer follows when it is done.
  auto on_ui_answer = [](std::function<result<json>(const lib::command_call&)> work) {
    return [work = std::move(work)](const lib::command_call& call, lib::command_responder respond) {
      if (platform::on_ui_thread()) return respond(work(call));
      platform::post_to_ui([work, call, respond = std::move(respond)] { respond(work(call)); });
    };
  };
  lib::register_deferred_command_handler("resize_main_window", on_ui_answer([](const lib::command_call& call) {
    return resize_main_window(call.args.value("state", std::string()), call.args.value("width", 0.0),
                              call.args.value("height", 0.0));
  }));
  lib::register_deferred_command_handler("show_oauth_hint_window",
                                         on_ui_answer([](const lib::command_call&) { return place_oauth_hint_window(); }));
  lib::register_deferred_command_handler("hide_oauth_hint_window",
                                         on_ui_answer([](const lib::command_call&) { return park_oauth_hint_window(); }));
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
    if (op == "is_always_on_top") return json(label != "main");
    if (op == "is_resizable") return json(label == "main" || is_copilot_label(label));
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
        sent = lib::emit_event(event->get<std::string>(), payload);
      } else {
        auto target = args.find("target");
        if (target == args.end() || !target->is_string()) return fail("args", "missing text `target`");
        sent = lib::emit_event_to(target->get<std::string>(), event->get<std::string>(), payload);
      }
      if (!sent) return fail(sent.error());
      return json(nullptr);
    }
  } else if (component == "opener") {
    if (op == "open_url") {
      auto url = args.find("url");
      if (url == args.end() || !url->is_string()) return fail("args", "missing text `url`");
      if (!external_target_allowed(url->get_ref<const std::string&>(), endpoint_settings().site_url,
                                   endpoint_settings().support_email)) {
        config::log_line("[security] refused to open a URL outside the web site and support");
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
      if (auto r = platform::restart_process(updater::relaunch_program()); !r) return fail(r.error());
      return json(nullptr);
    }
  }
  return fail("shell", fmt::format("{} is not available", key));
}

}  // namespace qbk::shell
