#include "tray/tray.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/command_table.hpp"
#include "common/log.hpp"
#include "bridge/events.hpp"
#include "common/files.hpp"
#include "platform/files.hpp"
#include "platform/png_codec.hpp"
#include "platform/tray.hpp"
#include "platform/ui_thread.hpp"
#include "qbk_version.hpp"
#include "tray/recording_dot.hpp"
#include "updater/updater.hpp"

namespace qbk::tray {
namespace {

// The text of each status, in the order of bridge::tray_update_statuses.
constexpr std::array<std::string_view, bridge::tray_update_statuses.size()> update_texts{
    "Checking for updates…",
    "An update is available",
    "Latest version (checked)",
    "No update published for this platform",
    "Update check failed — try again",
    "Downloading update…",
    "Update ready — restart from Quillbrook",
};

// Icon slots: written once by setup_tray, read by the indicator afterwards.
// Both live on the ui thread only. They hold the icon file stems.
struct icon_slots {
  std::optional<std::string> normal;
  std::optional<std::string> recording;
};
icon_slots& slots() {
  // process-wide: the icons of the one tray indicator of the process, which
  // the recording state reaches through free functions from any feature.
  static icon_slots s;
  return s;
}
void write_slot(std::optional<std::string>& slot, std::string_view value) {
  if (!slot) slot = std::string(value);  // a second write keeps the first icon
}

result<void> write_icon(const std::filesystem::path& dir, std::string_view name, const platform::rgba_image& image) {
  auto png = platform::encode_png(image);
  if (!png) return fail(png.error());
  const auto path = dir / (std::string(name) + ".png");
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  // The runtime folder keeps the files from the last start, which mostly made
  // the same images: those are left as they are. Replacing one costs two
  // syncs to the disk before the tray can register.
  if (auto current = platform::read_file(path, bytes.size() + 1); current && *current == bytes) return {};
  // Replaced whole: the tray host reads the file by name and must never see
  // half of one.
  return platform::replace_file(path, bytes, 0600);
}

result<std::filesystem::path> prepare_icon_dir(const tray_options& options) {
  auto dir = options.icon_dir.empty() ? platform::user_runtime_dir() / "quillbrook" : options.icon_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("os", ec.message(), dir.string(), ec.value());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) return fail("os", ec.message(), dir.string(), ec.value());
  return dir;
}

void apply_recording_indicator(bool recording) {
  if (!platform::tray_exists()) return;
  const auto& slot = recording ? slots().recording : slots().normal;
  const auto title = recording ? title_recording : title_idle;
  // Failures leave the previous icon or title; there is nobody to tell.
  if (slot) (void)platform::tray_set_icon(*slot, title);
  (void)platform::tray_set_title(title);
}

}  // namespace

std::vector<menu_entry> tray_menu(std::string_view version) {
  return {
      {"tray-open", "Open Quillbrook", true, false},
      {"tray-nolt", "Dictation", true, false},
      {"tray-quorvel", "Meetings", true, false},
      {"tray-settings", "Settings", true, false},
      {"", "", false, true},
      {"tray-version", fmt::format("Quillbrook v{}", version), false, false},
      {"tray-update-status", std::string(update_line_initial), false, false},
      {"tray-check-updates", "Check for updates", true, false},
      {"", "", false, true},
      {"tray-quit", "Quit Quillbrook", true, false},
  };
}

std::optional<std::string_view> update_status_text(std::string_view status) {
  for (std::size_t i = 0; i < update_texts.size(); ++i) {
    if (bridge::tray_update_statuses[i] == status) return update_texts[i];
  }
  return std::nullopt;
}

void handle_tray_menu_event(std::string_view id, const menu_effects& effects) {
  if (id == "tray-open") {
    effects.show_main();
  } else if (id == "tray-nolt" || id == "tray-quorvel" || id == "tray-settings") {
    effects.show_main();
    if (effects.main_exists()) bridge::emit_event("tray-navigate", std::string(id.substr(5)));
  } else if (id == "tray-check-updates") {
    effects.show_main();
    if (effects.main_exists()) bridge::emit_event("tray-check-updates", nullptr);
  } else if (id == "tray-quit") {
    effects.exit_app();
  }
}

result<void> setup_tray(const tray_options& options) {
  // 1. The normal image: icons/icon.ico, else the default window icon.
  const auto resources = options.resource_dir ? options.resource_dir : platform::resource_dir();
  const auto base = resources.value_or(std::filesystem::path{});
  std::optional<platform::rgba_image> normal;
  if (auto loaded = platform::load_image_file(base / "icons" / "icon.ico")) {
    normal = std::move(*loaded);
  } else {
    normal = platform::default_window_icon();
  }
  if (!normal) return fail("tray", "no default window icon");

  // 2. The recording image: icons/32x32.png with the dot. The app carries
  // that 32 x 32 image built in as its default window icon, so without the
  // file the dot goes on that; with neither, the plain normal image.
  platform::rgba_image recording;
  auto decoded = resources ? platform::decode_png_file(*resources / "icons" / "32x32.png")
                           : result<platform::rgba_image>(fail("tray", "no resource folder"));
  std::optional<platform::rgba_image> base_image;
  if (decoded) {
    base_image = std::move(*decoded);
  } else {
    base_image = platform::default_window_icon();
  }
  if (base_image) {
    recording = std::move(*base_image);
    paint_recording_dot(recording);
  } else {
    recording = *normal;
  }

  // The indicator names icons by file: both go to a private folder under the
  // runtime directory. Without them the tray still works, only imageless.
  auto dir = prepare_icon_dir(options);
  if (!dir) {
    common::log_line(fmt::format("[tray] cannot prepare the icon folder: {}", dir.error().describe()));
  } else {
    for (auto [name, image] : {std::pair{normal_icon_name, &*normal}, std::pair{recording_icon_name, &recording}}) {
      if (auto written = write_icon(*dir, name, *image); !written)
        common::log_line(fmt::format("[tray] cannot write the tray icon: {}", written.error().describe()));
    }
  }

  // 3. The slots.
  write_slot(slots().normal, normal_icon_name);
  write_slot(slots().recording, recording_icon_name);

  // 4.-6. The menu and the tray.
  platform::tray_spec spec;
  spec.id = std::string(tray_id);
  spec.icon_dir = dir ? *dir : std::filesystem::path{};
  spec.icon_name = *slots().normal;
  spec.title = std::string(title_idle);
  const std::string version = options.version.empty() ? std::string(QBK_VERSION) : options.version;
  for (auto& entry : tray_menu(version)) {
    spec.items.push_back({std::move(entry.id), std::move(entry.text), entry.enabled, entry.separator});
  }
  spec.on_choice = [effects = options.effects](const std::string& id) { handle_tray_menu_event(id, effects); };
  return platform::tray_create(spec);
}

void remove_tray() { platform::tray_destroy(); }

void set_recording_indicator(bool recording) {
  // Posted, never waited for: the hotkey thread that calls this must not block
  // on a ui thread that may itself be waiting in an immediate command.
  platform::post_to_ui([recording] { apply_recording_indicator(recording); });
}

result<void> set_tray_update_status(std::string_view status) {
  auto text = update_status_text(status);
  if (!text) {
    return fail("args", fmt::format("invalid args `status` for command `set_tray_update_status`: unknown variant "
                                    "`{}`, expected one of `checking`, `available`, `up_to_date`, `unavailable`, "
                                    "`error`, `downloading`, `ready`",
                                    status));
  }
  // When this installation cannot take updates at all, that is what the
  // line says rather than that nothing was published.
  if (status == "unavailable") {
    if (auto why = updater::updates_unavailable(updater::process_settings())) text = why->tray_line;
  }
  auto set = platform::tray_set_item_label("tray-update-status", *text);
  if (!set) return fail("tray", set.error().describe());
  return {};
}

}  // namespace qbk::tray
