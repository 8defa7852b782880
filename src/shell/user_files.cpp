#include "shell/user_files.hpp"

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/record.hpp"
#include "platform/files.hpp"

namespace qbk::shell {
namespace fs = std::filesystem;
namespace {

// A real window state or autostart entry is a few hundred bytes.
constexpr std::size_t k_max_window_state_bytes = 64 * 1024;

// A fixed temporary name could be a planted link or pipe; replace_file
// creates a fresh one exclusively and renames it over `file`.
result<void> write_file_atomically(const fs::path& file, const std::string& text, unsigned mode) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("os", ec.message(), file.parent_path().string(), ec.value());
  return platform::replace_file(file, text, mode);
}

std::optional<int> int_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<long long>();
  if (v < -1000000 || v > 1000000) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

result<fs::path> xdg_config_home() {
  if (auto dir = common::xdg_base_dir("XDG_CONFIG_HOME", ".config")) return *dir;
  return fail("os", "Could not determine the configuration directory");
}

fs::path window_state_file(const fs::path& config_home) { return config_home / "Quillbrook" / ".window-state.json"; }

namespace {

std::optional<window_state> window_state_from(const nlohmann::json& m) {
  if (!m.is_object()) return std::nullopt;
  auto x = int_member(m, "x"), y = int_member(m, "y"), w = int_member(m, "width"), h = int_member(m, "height");
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  window_state s{*x, *y, *w, *h, false, false};
  if (auto mx = m.find("maximized"); mx != m.end() && mx->is_boolean()) s.maximized = mx->get<bool>();
  if (auto fs_ = m.find("fullscreen"); fs_ != m.end() && fs_->is_boolean()) s.fullscreen = fs_->get<bool>();
  return s;
}

}  // namespace

result<window_states> read_window_states(const fs::path& file, std::chrono::milliseconds patience) {
  // The one reader of our files: a pipe or device planted under the name
  // fails at once instead of blocking or filling memory at start.
  auto text = platform::read_file_patiently(file, k_max_window_state_bytes, patience);
  if (!text) {
    if (platform::read_failure_of(text.error()) == platform::read_failure::missing) return window_states{};
    return fail(text.error());
  }
  if (!common::json_depth_within(*text)) return window_states{};
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return window_states{};
  window_states out;
  for (const auto& [label, entry] : doc.items()) {
    if (auto s = window_state_from(entry)) out.emplace(label, *s);
  }
  return out;
}

result<void> write_window_states(const fs::path& file, const window_states& states) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"x", s.x},
                  {"y", s.y},
                  {"width", s.width},
                  {"height", s.height},
                  {"maximized", s.maximized},
                  {"fullscreen", s.fullscreen}};
  }
  return write_file_atomically(file, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
}

fs::path autostart_file(const fs::path& config_home) { return config_home / "autostart" / "com.quillbrook.app.desktop"; }

std::string desktop_exec_quote(const std::string& arg) {
  bool needs = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") != std::string::npos;
  std::string out;
  for (char c : arg) {
    // Inside quotes the desktop entry format reserves ", `, $ and \ (escaped by a backslash);
    // a literal % is always written %%.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return needs ? "\"" + out + "\"" : out;
}

namespace {

// A string value in the key file: backslash and the control characters are
// written as its escapes, a leading blank as \s, so a path reads back as it is.
std::string key_file_string(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

}  // namespace

std::string autostart_entry(const fs::path& exe) {
  // The key file's own escapes apply before the Exec quoting: every backslash
  // of the quoted argument is written twice.
  std::string exec;
  for (char c : desktop_exec_quote(exe.string())) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  // TryExec: once the program is gone (the package removed, the per-user
  // install deleted) the desktop skips the entry instead of failing to start
  // it at every login. The entry outlives the program: nothing removes it.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Quillbrook\n"
      "Comment=Quillbrook starts at login\n"
      "TryExec={}\n"
      "Exec={}\n"
      "Icon=com.quillbrook.app\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      key_file_string(exe.string()), exec);
}

result<void> enable_autostart(const fs::path& config_home, const fs::path& exe) {
  return write_file_atomically(autostart_file(config_home), autostart_entry(exe), 0644);
}

result<void> disable_autostart(const fs::path& config_home) {
  std::error_code ec;
  fs::remove(autostart_file(config_home), ec);
  if (ec) return fail("os", ec.message(), autostart_file(config_home).string(), ec.value());
  return {};
}

bool autostart_enabled(const fs::path& config_home) {
  // Through the one reader of our files: a pipe or link planted there is no
  // entry of ours (and must not block the settings screen).
  auto text = platform::read_file(autostart_file(config_home), k_max_window_state_bytes);
  if (!text) return false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

}  // namespace qbk::shell
