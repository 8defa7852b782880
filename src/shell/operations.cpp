// The operations table: each row is an operation, the windows granted it and
// what it does.
#include "shell/operations.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "backend/endpoints.hpp"
#include "bridge/events.hpp"
#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "qbk_version.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"
#include "shell/user_files.hpp"
#include "updater/updater.hpp"

namespace qbk::shell {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Which windows a row grants its operation to.
enum window_set : unsigned {
  w_main = 1,
  w_copilot = 2,  // `copilot` and its clones
  w_overlay = 4,
  w_oauth_hint = 8,
};

// `core:default` (app, event, window queries and the rest) goes to every
// window but the sign-in hint, which may only listen.
constexpr unsigned core_default = w_main | w_copilot | w_overlay;

unsigned window_bit(std::string_view label) {
  if (label == bridge::main_window) return w_main;
  if (label == bridge::overlay_window) return w_overlay;
  if (label == bridge::oauth_hint_window) return w_oauth_hint;
  if (bridge::is_copilot_label(label)) return w_copilot;
  return 0;
}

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

using run_fn = result<json> (*)(const std::string& label, const json& args);

struct operation_row {
  std::string_view key;
  unsigned windows;
  run_fn run;
};

json done() { return json(nullptr); }

result<json> toggle_maximize(const std::string& label, const json&) {
  if (platform::window_is_maximized(label)) platform::window_unmaximize(label);
  else platform::window_maximize(label);
  return done();
}

result<json> set_position(const std::string& label, const json& args) {
  auto x = int_arg(args, "x"), y = int_arg(args, "y");
  if (!x) return fail(x.error());
  if (!y) return fail(y.error());
  platform::window_move(label, *x, *y);
  return done();
}

result<json> set_size(const std::string& label, const json& args) {
  auto w = int_arg(args, "width"), h = int_arg(args, "height");
  if (!w) return fail(w.error());
  if (!h) return fail(h.error());
  if (*w < 1 || *h < 1) return fail("args", "the size must be positive");
  platform::window_resize(label, *w, *h);
  return done();
}

result<json> set_theme(const std::string& label, const json& args) {
  auto it = args.find("theme");
  if (it == args.end() || it->is_null()) return platform::window_set_theme(label, std::nullopt), done();
  if (!it->is_string() || (*it != "light" && *it != "dark")) return fail("args", "theme must be \"light\", \"dark\" or null");
  platform::window_set_theme(label, it->get<std::string>());
  return done();
}

result<json> set_background_color(const std::string& label, const json& args) {
  auto it = args.find("color");
  std::optional<std::array<int, 4>> rgba;
  if (it != args.end() && it->is_string()) rgba = parse_color(it->get<std::string>());
  if (!rgba) return fail("args", "color must be \"#rrggbb\" or \"#rrggbbaa\"");
  platform::window_set_background_color(label, (*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]);
  return done();
}

result<json> size_of(std::optional<platform::rect> r) {
  if (!r) return fail("shell", "window not found");
  return json{{"width", r->width}, {"height", r->height}};
}

result<json> position_of(std::optional<platform::rect> r) {
  if (!r) return fail("shell", "window not found");
  return json{{"x", r->x}, {"y", r->y}};
}

result<json> monitors(bool primary_only) {
  json list = json::array();
  json primary = nullptr;
  for (const auto& m : platform::monitors()) {
    list.push_back(monitor_json(m));
    if (m.primary && primary.is_null()) primary = monitor_json(m);
  }
  if (!primary_only) return list;
  return primary.is_null() && !list.empty() ? list[0] : primary;
}

result<json> emit(const json& args, bool to_target) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) return fail("args", "missing text `event`");
  json payload = args.value("payload", json(nullptr));
  result<void> sent;
  if (!to_target) {
    sent = bridge::relay_page_event(event->get<std::string>(), payload);
  } else {
    auto target = args.find("target");
    if (target == args.end() || !target->is_string()) return fail("args", "missing text `target`");
    sent = bridge::relay_page_event(event->get<std::string>(), payload, target->get<std::string>());
  }
  if (!sent) return fail(sent.error());
  return done();
}

result<json> open_url(const std::string&, const json& args) {
  auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return fail("args", "missing text `url`");
  if (!external_target_allowed(url->get_ref<const std::string&>(), backend::endpoint_settings().site_url,
                               backend::endpoint_settings().support_email)) {
    common::log_line("[security] refused to open a URL outside the web site and support");
    return fail("opener", "Not allowed to open this URL");
  }
  if (auto r = platform::open_with_default_handler(url->get<std::string>()); !r) return fail(r.error());
  return done();
}

result<json> reveal_item_in_dir(const std::string&, const json& args) {
  auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return fail("args", "missing text `path`");
  fs::path p(path->get<std::string>());
  std::error_code ec;
  if (!p.is_absolute() || !fs::exists(p, ec)) return fail("opener", "The item does not exist");
  // The folder that holds the item opens in the file manager.
  std::string folder = fs::is_directory(p, ec) ? p.string() : p.parent_path().string();
  if (auto r = platform::open_with_default_handler("file://" + folder); !r) return fail(r.error());
  return done();
}

result<json> autostart_is_enabled(const std::string&, const json&) {
  auto home = xdg_config_home();
  if (!home) return fail(home.error());
  return json(autostart_enabled(*home));
}

result<json> autostart_disable(const std::string&, const json&) {
  auto home = xdg_config_home();
  if (!home) return fail(home.error());
  if (auto r = disable_autostart(*home); !r) return fail(r.error());
  return done();
}

result<json> autostart_enable(const std::string&, const json&) {
  auto home = xdg_config_home();
  if (!home) return fail(home.error());
  auto exe = platform::executable_path();
  if (!exe) return fail(exe.error());
  if (auto r = enable_autostart(*home, *exe); !r) return fail(r.error());
  return done();
}

result<json> process_exit(const std::string&, const json& args) {
  int code = 0;
  if (auto it = args.find("code"); it != args.end() && it->is_number_integer()) code = it->get<int>();
  request_exit(code);
  return done();
}

result<json> process_restart(const std::string&, const json&) {
  // After an install the running program's own path names the replaced
  // file: restart the installed program.
  fs::path program;
  if (auto installed = updater::relaunch_program()) {
    program = *installed;
  } else {
    auto exe = platform::executable_path();
    if (!exe) return fail(exe.error());
    program = *exe;
  }
  // Checked before the exit starts: past it there is no page to tell.
  std::error_code ec;
  auto st = fs::status(program, ec);
  if (ec || !fs::is_regular_file(st) || (st.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return fail("restart", fmt::format("{} is not a program that can be started", program.string()));
  }
  // The exit runs the app's whole shut-down (commands answered, captures
  // finalised, window state saved, tray removed) before the program starts.
  request_restart(std::move(program));
  return done();
}

// Logged only when the shell was started with the timing report
// (QUILLBROOK_STARTUP_TIMING=1): the benchmark reads the line to time a start
// made as the user makes it. Both times are the page's own, in milliseconds
// since the epoch.
result<json> startup_timing(const std::string&, const json& args) {
  if (!rt().startup_timing) return fail("shell", "plugin:app|startup_timing is not available");
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
  };
  auto navigation = number("navigation_start");
  auto paint = number("first_contentful_paint");
  if (!navigation || !paint) return fail("args", "navigation_start and first_contentful_paint must be numbers");
  common::log_line(fmt::format("[startup] main page: navigation start {:.1f}, first contentful paint {:.1f} (ms since the epoch)",
                               *navigation, *paint));
  return done();
}

// The rows give the updater's grants; routing hands the calls themselves to
// the updater's thread before the table runs (a check or download takes
// seconds), so this is never reached from a page.
result<json> updater(const std::string&, const json&) {
  return fail("updater", "The updater answers on its own thread.");
}

#define QBK_WINDOW_DO(call) []([[maybe_unused]] const std::string& label, const json&) -> result<json> { return call, done(); }
#define QBK_WINDOW_ASK(expr) []([[maybe_unused]] const std::string& label, const json&) -> result<json> { return json(expr); }

const std::array operations{
    // window operations beyond the queries
    operation_row{"plugin:window|start_dragging", w_main | w_copilot, QBK_WINDOW_DO(platform::window_start_dragging(label))},
    operation_row{"plugin:window|set_position", w_main | w_copilot, set_position},
    operation_row{"plugin:window|set_size", w_copilot, set_size},
    operation_row{"plugin:window|show", w_main | w_copilot, QBK_WINDOW_DO(platform::window_show(label, true))},
    operation_row{"plugin:window|hide", w_main | w_copilot, QBK_WINDOW_DO(platform::window_hide(label))},
    operation_row{"plugin:window|minimize", w_main | w_copilot, QBK_WINDOW_DO(platform::window_minimize(label))},
    operation_row{"plugin:window|maximize", w_main, QBK_WINDOW_DO(platform::window_maximize(label))},
    operation_row{"plugin:window|unmaximize", w_main | w_copilot, QBK_WINDOW_DO(platform::window_unmaximize(label))},
    operation_row{"plugin:window|toggle_maximize", w_main, toggle_maximize},
    operation_row{"plugin:window|set_focus", w_main, QBK_WINDOW_DO(platform::window_focus(label))},
    operation_row{"plugin:window|unminimize", w_main, QBK_WINDOW_DO(platform::window_unminimize(label))},
    operation_row{"plugin:window|set_theme", w_main, set_theme},
    operation_row{"plugin:window|set_background_color", w_main, set_background_color},
    operation_row{"plugin:window|close", w_copilot, QBK_WINDOW_DO(close_copilot_window(label))},
    operation_row{"plugin:window|destroy", w_copilot, QBK_WINDOW_DO(close_copilot_window(label))},
    // window queries of core:default (is_visible is also granted to copilot by name)
    operation_row{"plugin:window|is_maximized", core_default, QBK_WINDOW_ASK(platform::window_is_maximized(label))},
    operation_row{"plugin:window|is_minimized", core_default, QBK_WINDOW_ASK(platform::window_is_minimized(label))},
    operation_row{"plugin:window|is_visible", core_default, QBK_WINDOW_ASK(platform::window_is_visible(label))},
    operation_row{"plugin:window|is_focused", core_default, QBK_WINDOW_ASK(platform::window_is_focused(label))},
    operation_row{"plugin:window|is_decorated", core_default, QBK_WINDOW_ASK(false)},
    operation_row{"plugin:window|is_resizable", core_default,
                  QBK_WINDOW_ASK(label == bridge::main_window || bridge::is_copilot_label(label))},
    operation_row{"plugin:window|is_fullscreen", core_default, QBK_WINDOW_ASK(false)},
    operation_row{"plugin:window|inner_size", core_default,
                  [](const std::string& label, const json&) { return size_of(platform::window_inner(label)); }},
    operation_row{"plugin:window|outer_size", core_default,
                  [](const std::string& label, const json&) { return size_of(platform::window_frame(label)); }},
    operation_row{"plugin:window|inner_position", core_default,
                  [](const std::string& label, const json&) { return position_of(platform::window_inner(label)); }},
    operation_row{"plugin:window|outer_position", core_default,
                  [](const std::string& label, const json&) { return position_of(platform::window_frame(label)); }},
    operation_row{"plugin:window|scale_factor", core_default, QBK_WINDOW_ASK(platform::window_scale(label))},
    operation_row{"plugin:window|title", core_default, QBK_WINDOW_ASK(platform::window_title(label).value_or(""))},
    operation_row{"plugin:window|current_monitor", core_default,
                  [](const std::string& label, const json&) -> result<json> {
                    auto m = platform::window_monitor(label);
                    return m ? monitor_json(*m) : json(nullptr);
                  }},
    operation_row{"plugin:window|primary_monitor", core_default,
                  [](const std::string&, const json&) { return monitors(true); }},
    operation_row{"plugin:window|available_monitors", core_default,
                  [](const std::string&, const json&) { return monitors(false); }},
    operation_row{"plugin:window|cursor_position", core_default,
                  [](const std::string&, const json&) -> result<json> {
                    auto c = platform::cursor_position();
                    if (!c) return fail("shell", "the pointer position is unavailable");
                    return json{{"x", c->first}, {"y", c->second}};
                  }},
    operation_row{"plugin:window|theme", core_default, QBK_WINDOW_ASK(nullptr)},
    operation_row{"plugin:window|is_always_on_top", core_default, QBK_WINDOW_ASK(label != bridge::main_window)},
    operation_row{"plugin:window|internal_toggle_maximize", core_default, toggle_maximize},
    // app
    operation_row{"plugin:app|version", core_default, QBK_WINDOW_ASK(QBK_VERSION)},
    operation_row{"plugin:app|name", core_default, QBK_WINDOW_ASK(product_name)},
    operation_row{"plugin:app|identifier", core_default, QBK_WINDOW_ASK(app_identifier)},
    operation_row{"plugin:app|startup_timing", w_main, startup_timing},
    // events: the sign-in hint may listen and stop listening, nothing else;
    // the listeners themselves are kept by the page's own bridge
    operation_row{"plugin:event|listen", core_default | w_oauth_hint, QBK_WINDOW_ASK(nullptr)},
    operation_row{"plugin:event|unlisten", core_default | w_oauth_hint, QBK_WINDOW_ASK(nullptr)},
    operation_row{"plugin:event|emit", core_default, [](const std::string&, const json& args) { return emit(args, false); }},
    operation_row{"plugin:event|emit_to", core_default, [](const std::string&, const json& args) { return emit(args, true); }},
    // main only
    operation_row{"plugin:autostart|enable", w_main, autostart_enable},
    operation_row{"plugin:autostart|disable", w_main, autostart_disable},
    operation_row{"plugin:autostart|is_enabled", w_main, autostart_is_enabled},
    operation_row{"plugin:opener|open_url", w_main, open_url},
    operation_row{"plugin:opener|reveal_item_in_dir", w_main, reveal_item_in_dir},
    operation_row{"plugin:process|exit", w_main, process_exit},
    operation_row{"plugin:process|restart", w_main, process_restart},
    operation_row{"plugin:updater|check", w_main, updater},
    operation_row{"plugin:updater|download", w_main, updater},
    operation_row{"plugin:updater|install", w_main, updater},
    operation_row{"plugin:updater|download_and_install", w_main, updater},
};

#undef QBK_WINDOW_DO
#undef QBK_WINDOW_ASK

const operation_row* find_operation(std::string_view key) {
  for (const auto& row : operations) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace

bool is_shell_operation(std::string_view key) { return key.starts_with("plugin:"); }

bool operation_granted(std::string_view label, std::string_view key) {
  unsigned bit = window_bit(label);
  if (bit == 0) return false;
  const operation_row* row = find_operation(key);
  return row && (row->windows & bit) != 0;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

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
  if (authority.find('@') != std::string_view::npos || authority.starts_with('[')) return {};
  return lower(authority.substr(0, authority.find(':')));
}

}  // namespace

bool external_target_allowed(std::string_view target, std::string_view site_url, std::string_view support_email) {
  std::string_view t = trim_blanks(target);
  if (t.empty()) return false;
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
  std::string site = https_host(site_url);
  if (site.empty()) return false;
  const std::string bare = site.starts_with("www.") ? site.substr(4) : site;
  return host == bare || host == "www." + bare;
}

result<json> run_shell_operation(const std::string& label, std::string_view key, const json& args) {
  if (const operation_row* row = find_operation(key)) return row->run(label, args);
  return fail("shell", fmt::format("{} is not available", key));
}

}  // namespace qbk::shell
