// The notification-area icon with its menu (a StatusNotifierItem exported on
// the session bus; the menu travels as com.canonical.dbusmenu).
//
// One tray per process. All functions: ui thread unless noted.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/png_codec.hpp"

namespace qbk::platform {

struct tray_menu_item {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
};

struct tray_spec {
  std::string id;                      // the item's id on the bus
  std::filesystem::path icon_dir;      // folder that holds <icon_name>.png
  std::string icon_name;               // file stem of the icon shown at first
  std::string title;                   // title (the tooltip of hosts that show one)
  std::vector<tray_menu_item> items;   // in menu order
  // Called on the ui thread with the id of the chosen entry.
  std::function<void(const std::string& id)> on_choice;
};

// Creates the tray. Fails when one exists already or the menu cannot be built.
result<void> tray_create(const tray_spec& spec);
bool tray_exists();
// Switches to another icon file of the icon folder; description is the
// accessible description of the icon.
result<void> tray_set_icon(std::string_view icon_name, std::string_view description);
result<void> tray_set_title(std::string_view title);
// Changes the text of the entry with this id.
result<void> tray_set_item_label(std::string_view item_id, std::string_view label);
// The current text of an entry, for checks.
std::optional<std::string> tray_item_label(std::string_view item_id);
// Before the ui loop runs (start-up): runs the loop's sources until the
// desktop's tray host has taken the tray, it turned out there is none, or
// `limit` has passed. The registration is a few bus round trips that only
// the loop answers; without this they wait for whatever start-up does next.
void tray_wait_for_host(std::chrono::milliseconds limit);
// Removes the tray (tests; the app keeps its tray until the process ends).
void tray_destroy();

// any thread. $XDG_RUNTIME_DIR (or the toolkit's fallback for it).
std::filesystem::path user_runtime_dir();
// any thread. The folder of the running executable; nullopt when unknown.
std::optional<std::filesystem::path> resource_dir();
// Loads any image format the toolkit knows (PNG, ICO, ...) into RGBA.
result<rgba_image> load_image_file(const std::filesystem::path& path);
// The largest of the application's default window icons, if one was set.
std::optional<rgba_image> default_window_icon();

}  // namespace qbk::platform
