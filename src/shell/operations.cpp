// The shell's operations ("plugin:<component>|<op>"): the window, app,
// autostart, opener and process operations, each declared with its window
// rule, its argument record and its handler, run on the ui thread.
#include "shell/operations.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "backend/endpoints.hpp"
#include "bridge/command_declaration.hpp"
#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "qbk_version.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"
#include "shell/user_files.hpp"

namespace qbk::shell {
namespace {

// A place in logical pixels.
struct position_call {
  double x = 0;
  double y = 0;
};

// A size in logical pixels.
struct size_call {
  double width = 0;
  double height = 0;
};

// null follows the system again.
struct theme_call {
  std::optional<std::string> theme;
};

// The text is checked by parse_color in the handler, not while the record is read.
struct color_call {
  std::string color;
};

struct url_call {
  std::string url;
};

struct path_call {
  std::string path;
};

// A missing code ends the process with 0.
struct exit_call {
  std::optional<std::int32_t> code;
};

// Both the page's own times, in milliseconds since the epoch.
struct startup_timing_call {
  double navigation_start = 0;
  double first_contentful_paint = 0;
};

// The answers of the geometry queries (physical pixels).
struct window_size {
  int width = 0;
  int height = 0;
};

struct window_position {
  int x = 0;
  int y = 0;
};

// One rectangle split into place and size; monitor_answer uses it for the work area, while the
// monitor's own rectangle lies directly in its position and size.
struct monitor_area {
  window_position position;
  window_size size;
};

// monitor_json fills this by position, not by name, so a change in the order of the fields must be
// made there too.
struct monitor_answer {
  window_position position;
  window_size size;
  monitor_area work_area;
  double scale_factor = 1;
  bool primary = false;
};

}  // namespace
}  // namespace qbk::shell

// A specialisation has to be declared in a namespace that encloses the template's own, which is
// why qbk::shell is closed above and reopened after these specs. It must also come before the
// first use that would instantiate it, so a new record's spec belongs here, ahead of the handlers.
template <>
struct qbk::common::record_spec<qbk::shell::window_size> {
  using R = qbk::shell::window_size;
  static constexpr std::string_view name = "WindowSize";
  static constexpr std::array fields{field<&R::width>("width", required), field<&R::height>("height", required)};
};

template <>
struct qbk::common::record_spec<qbk::shell::window_position> {
  using R = qbk::shell::window_position;
  static constexpr std::string_view name = "WindowPosition";
  static constexpr std::array fields{field<&R::x>("x", required), field<&R::y>("y", required)};
};

// The two fields are records themselves and rely on the specs of window_position and window_size
// above.
template <>
struct qbk::common::record_spec<qbk::shell::monitor_area> {
  using R = qbk::shell::monitor_area;
  static constexpr std::string_view name = "MonitorArea";
  static constexpr std::array fields{field<&R::position>("position", required), field<&R::size>("size", required)};
};

template <>
struct qbk::common::record_spec<qbk::shell::monitor_answer> {
  using R = qbk::shell::monitor_answer;
  static constexpr std::string_view name = "Monitor";
  static constexpr std::array fields{
      field<&R::position>("position", required), field<&R::size>("size", required),
      field<&R::work_area>("work_area", required), field<&R::scale_factor>("scale_factor", required),
      field<&R::primary>("primary", required),
  };
};

// The argument records start here: bridge::declare takes one as its template argument, and the
// handler receives it already filled in. The strings are the keys the pages send.
template <>
struct qbk::common::record_spec<qbk::shell::position_call> {
  using R = qbk::shell::position_call;
  static constexpr std::string_view name = "WindowPositionArgs";
  static constexpr std::array fields{field<&R::x>("x", required), field<&R::y>("y", required)};
};

template <>
struct qbk::common::record_spec<qbk::shell::size_call> {
  using R = qbk::shell::size_call;
  static constexpr std::string_view name = "WindowSizeArgs";
  static constexpr std::array fields{field<&R::width>("width", required), field<&R::height>("height", required)};
};

// The field is not marked required, and its member is an optional: the handler takes an empty one
// as the request to follow the system.
template <>
struct qbk::common::record_spec<qbk::shell::theme_call> {
  using R = qbk::shell::theme_call;
  static constexpr std::string_view name = "WindowThemeArgs";
  static constexpr std::array fields{field<&R::theme>("theme")};
};

template <>
struct qbk::common::record_spec<qbk::shell::color_call> {
  using R = qbk::shell::color_call;
  static constexpr std::string_view name = "WindowColorArgs";
  static constexpr std::array fields{field<&R::color>("color", required)};
};

template <>
struct qbk::common::record_spec<qbk::shell::url_call> {
  using R = qbk::shell::url_call;
  static constexpr std::string_view name = "OpenUrlArgs";
  static constexpr std::array fields{field<&R::url>("url", required)};
};

template <>
struct qbk::common::record_spec<qbk::shell::path_call> {
  using R = qbk::shell::path_call;
  static constexpr std::string_view name = "RevealItemArgs";
  static constexpr std::array fields{field<&R::path>("path", required)};
};

// Not required either, so a page may ask for the exit without giving a code.
template <>
struct qbk::common::record_spec<qbk::shell::exit_call> {
  using R = qbk::shell::exit_call;
  static constexpr std::string_view name = "ExitArgs";
  static constexpr std::array fields{field<&R::code>("code")};
};

template <>
struct qbk::common::record_spec<qbk::shell::startup_timing_call> {
  using R = qbk::shell::startup_timing_call;
  static constexpr std::string_view name = "StartupTimingArgs";
  static constexpr std::array fields{
      field<&R::navigation_start>("navigation_start", required),
      field<&R::first_contentful_paint>("first_contentful_paint", required),
  };
};

namespace qbk::shell {
namespace fs = std::filesystem;
using bridge::command_call;
using bridge::command_kind;
using bridge::window_rule;
using nlohmann::json;

namespace {

// A page's pixel value: finite and within a million, rounded.
result<int> pixels(double v, const char* key) {
  // The range is checked before the rounding, because converting NaN or a huge value to int has no
  // defined result. lround rounds halves away from zero: 12.5 gives 13 and -12.5 gives -13.
  // Negative values pass, as a place left of or above the origin needs them; a size is checked for
  // its sign by its own handler.
  if (!std::isfinite(v) || std::fabs(v) > 1e6) return fail("args", fmt::format("`{}` is out of range", key));
  return static_cast<int>(std::lround(v));
}

// The nested braces follow the field order of monitor_answer: position, size, work area, scale,
// primary.
json monitor_json(const platform::monitor& m) {
  const auto& g = m.geometry;
  const auto& a = m.work_area;
  return common::to_json_value(monitor_answer{{g.x, g.y}, {g.width, g.height}, {{a.x, a.y}, {a.width, a.height}},
                                              m.scale, m.primary});
}

// "#rgb", "#rrggbb" or "#rrggbbaa".
std::optional<std::array<int, 4>> parse_color(const std::string& text) {
  // The value of one hex digit in either case, or -1 for another character, which makes the whole
  // colour invalid below.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::string digits = text.substr(1);
  // Each short digit is doubled, so "1af" becomes "11aaff". The list copies the characters before
  // digits is overwritten.
  if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  // Without an alpha pair the colour is opaque. The short form has six digits by now and gets its
  // alpha here as well.
  if (digits.size() == 6) digits += "ff";
  // This also turns away a four-digit form, since only three digits are expanded.
  if (digits.size() != 8) return std::nullopt;
  std::array<int, 4> out{};
  for (int i = 0; i < 4; ++i) {
    // Two digits make one channel: "#1af" has become "11aaffff" and gives 17, 170, 255, 255, in
    // the order red, green, blue, alpha.
    int hi = hex(digits[2 * i]), lo = hex(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = hi * 16 + lo;
  }
  return out;
}

// Handles both the close and the destroy operation, so a page that asks to destroy the fixed
// copilot window still only hides it.
void close_copilot_window(const std::string& label) {
  // The fixed copilot window is reused for every session: it hides and parks.
  // Clones belong to one session and really close.
  if (label == bridge::copilot_window) {
    // Hidden before it is moved, so the jump to the parking place is not seen.
    platform::window_hide(label);
    platform::window_move(label, bridge::parked_x, bridge::parked_y);
  } else {
    platform::window_destroy(label);
  }
}

// The answer of operations that have nothing to report, matching the void default of operation<T>.
json done() { return json(nullptr); }

// The state is asked of the platform on each call rather than remembered here, so the toggle stays
// right when the window was maximized some other way.
result<json> toggle_maximize(const std::string& label) {
  if (platform::window_is_maximized(label)) platform::window_unmaximize(label);
  else platform::window_maximize(label);
  return done();
}

// Takes the optional straight from window_inner or window_frame, so the inner and outer queries
// share one conversion and one failure. An empty rectangle is reported as a missing window instead
// of a size of 0x0.
result<json> size_of(std::optional<platform::rect> r) {
  if (!r) return fail("shell", "window not found");
  return common::to_json_value(window_size{r->width, r->height});
}

// The counterpart of size_of for the same rectangles: it reports the corner and leaves out the
// size.
result<json> position_of(std::optional<platform::rect> r) {
  if (!r) return fail("shell", "window not found");
  return common::to_json_value(window_position{r->x, r->y});
}

// Serves two queries. The full list may be empty. With primary_only the answer is a single
// monitor: the flagged one, else the first in the list, else null when there are no monitors.
result<json> monitors(bool primary_only) {
  json list = json::array();
  json primary = nullptr;
  for (const auto& m : platform::monitors()) {
    list.push_back(monitor_json(m));
    // If several monitors carry the flag, the first one counts.
    if (m.primary && primary.is_null()) primary = monitor_json(m);
  }
  if (!primary_only) return list;
  return primary.is_null() && !list.empty() ? list[0] : primary;
}

// The check comes before the desktop's handler sees the URL, since that handler would open other
// schemes and hosts too. The site and the support address are read from the endpoint settings on
// each call. A refused URL is left out of the log line.
result<json> open_url(const std::string& url) {
  if (!external_target_allowed(url, backend::endpoint_settings().site_url, backend::endpoint_settings().support_email)) {
    common::log_line("[security] refused to open a URL outside the web site and support");
    return fail("opener", "Not allowed to open this URL");
  }
  if (auto r = platform::open_with_default_handler(url); !r) return fail(r.error());
  return done();
}

result<json> reveal_item_in_dir(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  // A relative path would depend on the process's working directory, so it is refused. The
  // error-code overload of exists does not throw; a path that cannot be examined counts as not
  // existing.
  if (!p.is_absolute() || !fs::exists(p, ec)) return fail("opener", "The item does not exist");
  // The folder that holds the item opens in the file manager.
  std::string folder = fs::is_directory(p, ec) ? p.string() : p.parent_path().string();
  if (auto r = platform::open_with_default_handler("file://" + folder); !r) return fail(r.error());
  return done();
}

// The configuration directory is looked up anew by each of the three autostart operations, and
// each fails with the lookup's own error when there is none.
result<json> autostart_is_enabled() {
  auto home = xdg_config_home();
  if (!home) return fail(home.error());
  return json(autostart_enabled(*home));
}

result<json> autostart_disable() {
  auto home = xdg_config_home();
  if (!home) return fail(home.error());
  if (auto r = disable_autostart(*home); !r) return fail(r.error());
  return done();
}

// The entry is made for the program running now, so its path is needed as well as the
// configuration directory; nothing is written unless both are known.
result<json> autostart_enable() {
  auto home = xdg_config_home();
  if (!home) return fail(home.error());
  auto exe = platform::executable_path();
  if (!exe) return fail(exe.error());
  if (auto r = enable_autostart(*home, *exe); !r) return fail(r.error());
  return done();
}

result<json> process_restart(const installed_program_fn& installed_program) {
  // After an install the running program's own path names the replaced
  // file: restart the installed program.
  fs::path program;
  // The function object may be empty, and calling an empty one would throw, so it is tested first.
  // An empty function and an empty answer both lead to the running program's path.
  if (auto installed = installed_program ? installed_program() : std::nullopt) {
    program = *installed;
  } else {
    auto exe = platform::executable_path();
    if (!exe) return fail(exe.error());
    program = *exe;
  }
  // Checked before the exit starts: past it there is no page to tell.
  std::error_code ec;
  // status follows symbolic links, so a link is judged by the file it points to. A missing file, a
  // directory and a file without the owner's execute bit are all refused, and the app keeps
  // running.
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
// made as the user makes it.
result<json> startup_timing(const startup_timing_call& args) {
  // Without the timing report the page gets an error and nothing is logged.
  if (!rt().startup_timing) return fail("shell", "plugin:app|startup_timing is not available");
  if (!std::isfinite(args.navigation_start) || !std::isfinite(args.first_contentful_paint)) {
    return fail("args", "navigation_start and first_contentful_paint must be numbers");
  }
  common::log_line(fmt::format("[startup] main page: navigation start {:.1f}, first contentful paint {:.1f} (ms since the epoch)",
                               args.navigation_start, args.first_contentful_paint));
  return done();
}

// The rows every operation shares: the ui thread, and the refusal that
// names the operation. T is the answer's type (void: null).
template <class T = void>
bridge::command_row operation(std::string_view name, window_rule rule) {
  // A row made here starts with the ui kind and the not_allowed refusal, so an operation's own
  // line needs to give only its name, window rule and answer type.
  bridge::command_row row{.name = name, .kind = command_kind::ui, .rule = rule,
                          .on_refusal = bridge::refusal_answer::not_allowed};
  // The constexpr test keeps returns<T> from being instantiated for void.
  if constexpr (std::is_void_v<T>) return row;
  else return bridge::returns<T>(std::move(row));
}

// An operation on the calling window, without arguments, answering a T.
template <class T = void>
bridge::command_declaration on_window(std::string_view name, window_rule rule,
                                      std::function<result<json>(const std::string& label)> run) {
  // The label comes from the call itself, not from an argument, so through these operations a page
  // acts on its own window and cannot name another.
  return bridge::declare(operation<T>(name, rule),
                         [run = std::move(run)](const command_call& call) { return run(call.window); });
}

// An operation on the calling window that answers null.
bridge::command_declaration window_do(std::string_view name, window_rule rule,
                                      void (*work)(const std::string& label)) {
  // The work is a plain function pointer, so only lambdas without captures fit. It returns
  // nothing, and the page is answered null whatever the platform call did.
  return on_window(name, rule, [work](const std::string& label) -> result<json> {
    work(label);
    return done();
  });
}

}  // namespace

// Builds the whole list of operations in one pass. Each entry joins a row (name, rule, answer
// type) with a handler; an entry with a record type has its arguments read into that record first.
// The handlers outlive this function, so they must hold their own copies and never refer to its
// locals.
std::vector<bridge::command_declaration> operation_commands(installed_program_fn installed_program) {
  using enum window_rule;
  // What every page window but the sign-in hint may do (the hint may only listen).
  constexpr window_rule core_default = main_all_copilots_overlay;
  std::vector<bridge::command_declaration> out;
  auto add = [&out](bridge::command_declaration d) { out.push_back(std::move(d)); };

  // window operations beyond the queries
  add(window_do("plugin:window|start_dragging", main_all_copilots,
                [](const std::string& label) { platform::window_start_dragging(label); }));
  // Coordinates may be negative here, unlike the sizes below.
  add(bridge::declare<position_call>(operation("plugin:window|set_position", main_all_copilots),
                                     [](const command_call& call, position_call args) -> result<json> {
                                       // Both values are converted before the window is touched,
                                       // so one bad coordinate leaves it where it was. When both
                                       // are bad, the error names x.
                                       auto x = pixels(args.x, "x"), y = pixels(args.y, "y");
                                       if (!x) return fail(x.error());
                                       if (!y) return fail(y.error());
                                       platform::window_move(call.window, *x, *y);
                                       return done();
                                     }));
  add(bridge::declare<size_call>(operation("plugin:window|set_size", any_copilot),
                                 [](const command_call& call, size_call args) -> result<json> {
                                   auto w = pixels(args.width, "width"), h = pixels(args.height, "height");
                                   if (!w) return fail(w.error());
                                   if (!h) return fail(h.error());
                                   // This tests the rounded values: 0.4 has become 0 and is
                                   // refused, while 0.5 has become 1 and passes.
                                   if (*w < 1 || *h < 1) return fail("args", "the size must be positive");
                                   platform::window_resize(call.window, *w, *h);
                                   return done();
                                 }));
  add(window_do("plugin:window|show", main_all_copilots, [](const std::string& label) { platform::window_show(label, true); }));
  add(window_do("plugin:window|hide", main_all_copilots, [](const std::string& label) { platform::window_hide(label); }));
  add(window_do("plugin:window|minimize", main_all_copilots,
                [](const std::string& label) { platform::window_minimize(label); }));
  add(window_do("plugin:window|maximize", main, [](const std::string& label) { platform::window_maximize(label); }));
  add(window_do("plugin:window|unmaximize", main_all_copilots,
                [](const std::string& label) { platform::window_unmaximize(label); }));
  // The same function is registered again further down as internal_toggle_maximize, under a wider
  // window rule; a change to it affects both names.
  add(on_window("plugin:window|toggle_maximize", main, toggle_maximize));
  add(window_do("plugin:window|set_focus", main, [](const std::string& label) { platform::window_focus(label); }));
  add(window_do("plugin:window|unminimize", main, [](const std::string& label) { platform::window_unminimize(label); }));
  add(bridge::declare<theme_call>(operation("plugin:window|set_theme", main),
                                  [](const command_call& call, theme_call args) -> result<json> {
                                    // An absent theme skips this test and is passed on as an empty
                                    // optional.
                                    if (args.theme && *args.theme != "light" && *args.theme != "dark") {
                                      return fail("args", "theme must be \"light\", \"dark\" or null");
                                    }
                                    platform::window_set_theme(call.window, args.theme);
                                    return done();
                                  }));
  add(bridge::declare<color_call>(operation("plugin:window|set_background_color", main),
                                  [](const command_call& call, color_call args) -> result<json> {
                                    auto rgba = parse_color(args.color);
                                    if (!rgba) return fail("args", "color must be \"#rrggbb\" or \"#rrggbbaa\"");
                                    platform::window_set_background_color(call.window, (*rgba)[0], (*rgba)[1],
                                                                          (*rgba)[2], (*rgba)[3]);
                                    return done();
                                  }));
  // Both names share one function, which tells the fixed window from its clones by the label.
  add(window_do("plugin:window|close", any_copilot, close_copilot_window));
  add(window_do("plugin:window|destroy", any_copilot, close_copilot_window));
  // window queries (is_visible is also the copilot windows')
  auto ask_bool = [&](std::string_view name, bool (*value)(const std::string&)) {
    // The handler copies the function pointer. The references that ask_bool captures are used only
    // while the list is being built.
    add(on_window<bool>(name, core_default, [value](const std::string& l) -> result<json> { return json(value(l)); }));
  };
  ask_bool("plugin:window|is_maximized", [](const std::string& l) { return platform::window_is_maximized(l); });
  ask_bool("plugin:window|is_minimized", [](const std::string& l) { return platform::window_is_minimized(l); });
  ask_bool("plugin:window|is_visible", [](const std::string& l) { return platform::window_is_visible(l); });
  ask_bool("plugin:window|is_focused", [](const std::string& l) { return platform::window_is_focused(l); });
  // A constant answer, given without asking the platform; is_fullscreen below does the same.
  ask_bool("plugin:window|is_decorated", [](const std::string&) { return false; });
  // Decided by the label alone. The rule also admits the overlay, which is neither main nor a
  // copilot window and so gets false.
  ask_bool("plugin:window|is_resizable",
           [](const std::string& l) { return l == bridge::main_window || bridge::is_copilot_label(l); });
  ask_bool("plugin:window|is_fullscreen", [](const std::string&) { return false; });
  // The four size and position queries read two rectangles: the inner ones use window_inner and
  // the outer ones window_frame.
  add(on_window<window_size>("plugin:window|inner_size", core_default,
                             [](const std::string& l) { return size_of(platform::window_inner(l)); }));
  add(on_window<window_size>("plugin:window|outer_size", core_default,
                             [](const std::string& l) { return size_of(platform::window_frame(l)); }));
  add(on_window<window_position>("plugin:window|inner_position", core_default,
                                 [](const std::string& l) { return position_of(platform::window_inner(l)); }));
  add(on_window<window_position>("plugin:window|outer_position", core_default,
                                 [](const std::string& l) { return position_of(platform::window_frame(l)); }));
  add(on_window<double>("plugin:window|scale_factor", core_default,
                        [](const std::string& l) -> result<json> { return json(platform::window_scale(l)); }));
  // A title that cannot be read becomes an empty string, whereas the size and position queries
  // fail in the same case.
  add(on_window<std::string>("plugin:window|title", core_default, [](const std::string& l) -> result<json> {
    return json(platform::window_title(l).value_or(""));
  }));
  // The optional in the answer type stands for the null sent when the window has no monitor.
  add(on_window<std::optional<monitor_answer>>("plugin:window|current_monitor", core_default,
                                               [](const std::string& l) -> result<json> {
                                                 auto m = platform::window_monitor(l);
                                                 return m ? monitor_json(*m) : json(nullptr);
                                               }));
  // The label is ignored, as the answer does not depend on the calling window.
  add(on_window<std::optional<monitor_answer>>("plugin:window|primary_monitor", core_default,
                                               [](const std::string&) { return monitors(true); }));
  add(on_window<std::vector<monitor_answer>>("plugin:window|available_monitors", core_default,
                                             [](const std::string&) { return monitors(false); }));
  // The answer type has no null, so an unreadable pointer position has to be an error.
  add(on_window<window_position>("plugin:window|cursor_position", core_default,
                                 [](const std::string&) -> result<json> {
                                   auto c = platform::cursor_position();
                                   if (!c) return fail("shell", "the pointer position is unavailable");
                                   return common::to_json_value(window_position{c->first, c->second});
                                 }));
  // The theme follows the system: there is none of the window's own to report.
  add(on_window("plugin:window|theme", core_default, [](const std::string&) -> result<json> { return done(); }));
  // Another answer taken from the label: every window but main is reported as on top, whatever its
  // present state.
  ask_bool("plugin:window|is_always_on_top", [](const std::string& l) { return l != bridge::main_window; });
  add(on_window("plugin:window|internal_toggle_maximize", core_default, toggle_maximize));
  // app
  add(bridge::declare(operation<std::string>("plugin:app|version", core_default),
                      [](const command_call&) -> result<json> { return json(QBK_VERSION); }));
  add(bridge::declare(operation<std::string>("plugin:app|name", core_default),
                      [](const command_call&) -> result<json> { return json(product_name); }));
  add(bridge::declare(operation<std::string>("plugin:app|identifier", core_default),
                      [](const command_call&) -> result<json> { return json(app_identifier); }));
  add(bridge::declare<startup_timing_call>(
      operation("plugin:app|startup_timing", main),
      [](const command_call&, startup_timing_call args) { return startup_timing(args); }));
  // main only
  add(bridge::declare(operation("plugin:autostart|enable", main), [](const command_call&) { return autostart_enable(); }));
  add(bridge::declare(operation("plugin:autostart|disable", main), [](const command_call&) { return autostart_disable(); }));
  add(bridge::declare(operation<bool>("plugin:autostart|is_enabled", main),
                      [](const command_call&) { return autostart_is_enabled(); }));
  add(bridge::declare<url_call>(operation("plugin:opener|open_url", main),
                                [](const command_call&, url_call args) { return open_url(args.url); }));
  add(bridge::declare<path_call>(operation("plugin:opener|reveal_item_in_dir", main),
                                 [](const command_call&, path_call args) { return reveal_item_in_dir(args.path); }));
  add(bridge::declare<exit_call>(operation("plugin:process|exit", main),
                                 [](const command_call&, exit_call args) -> result<json> {
                                   // Only a request: the handler still returns its null answer
                                   // afterwards.
                                   request_exit(args.code.value_or(0));
                                   return done();
                                 }));
  // The function is moved into the handler, which keeps it for as long as the declaration lives.
  // The parameter is empty from here on, so no later entry may use it.
  add(bridge::declare(operation("plugin:process|restart", main),
                      [installed_program = std::move(installed_program)](const command_call&) {
                        return process_restart(installed_program);
                      }));
  return out;
}

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char may hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the argument, so it must not outlive that text. Once one non-blank
// character is found, the search from the end must succeed too: for "  a " both searches give 2,
// and the length is 1.
std::string_view trim_blanks(std::string_view text) {
  const std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Only the text is lower-cased, so the prefix must be given in lower case or it cannot match.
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
  // A bracketed address holds colons of its own, which the cut at the first colon below would
  // split in the wrong place.
  if (authority.find('@') != std::string_view::npos || authority.starts_with('[')) return {};
  // The port is dropped, so callers compare host names only.
  return lower(authority.substr(0, authority.find(':')));
}

}  // namespace

bool external_target_allowed(std::string_view target, std::string_view site_url, std::string_view support_email) {
  std::string_view t = trim_blanks(target);
  if (t.empty()) return false;
  for (char c : t) {
    // Browsers drop tabs and line breaks inside a URL, so with them the host read here could
    // differ from the one opened. The cast keeps bytes above 127 from looking negative and being
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (starts_with_nocase(t, "mailto:")) {
    auto rest = t.substr(7);
    // The part after the question mark, such as a subject, is not compared. Case and surrounding
    // blanks do not matter.
    std::string recipient = lower(trim_blanks(rest.substr(0, rest.find('?'))));
    // The test for an empty recipient keeps a bare "mailto:" from matching a support address that
    // is blank.
    return !recipient.empty() && recipient == lower(trim_blanks(support_email));
  }
  std::string host = https_host(t);
  if (host.empty()) return false;
  std::string site = https_host(site_url);
  // A site address without a readable https host allows no web target at all.
  if (site.empty()) return false;
  const std::string bare = site.starts_with("www.") ? site.substr(4) : site;
  return host == bare || host == "www." + bare;
}

}  // namespace qbk::shell
