#include "platform/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>
#include <map>

namespace qbk::platform {
namespace {

// The one tray of the process. Touched on the ui thread only.
struct tray_state {
  AppIndicator* indicator = nullptr;  // owned
  GtkWidget* menu = nullptr;          // owned through a sunk reference
  std::map<std::string, GtkWidget*, std::less<>> items;  // borrowed from the menu
  std::function<void(const std::string&)> on_choice;
};

tray_state& state() {
  static tray_state s;
  return s;
}

struct choice_data {
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  // Copy the handler first: it may destroy the tray (Quit in tests).
  auto handler = state().on_choice;
  if (handler) handler(static_cast<choice_data*>(data)->id);
}

rgba_image from_pixbuf(GdkPixbuf* pixbuf) {
  // Normalise to 8-bit RGBA whatever the source layout.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                      : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  rgba_image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* data = gdk_pixbuf_read_pixels(rgba);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(&image.pixels[static_cast<std::size_t>(y) * image.width * 4], data + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  return image;
}

// Without a StatusNotifier host the indicator falls back to a GtkStatusIcon
// and looks for its icon folder in the default icon theme's search path with
// a loop that reads past the end of the list when the folder is not in it
// (libayatana-appindicator 0.5.92): it walks the heap until it meets a
// pointer, and faults when it meets the end of a mapping first. With the
// folder already in the list the loop stops inside it.
void add_icon_search_path(const std::string& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(paths[i], dir.c_str()) == 0;
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

}  // namespace

result<void> tray_create(const tray_spec& spec) {
  auto& s = state();
  if (s.indicator) return fail("tray", "the tray exists already", spec.id);

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  std::map<std::string, GtkWidget*, std::less<>> items;
  for (const auto& entry : spec.items) {
    GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
    if (!item) {
      g_object_unref(menu);
      return fail("tray", "cannot create the menu entry", entry.id);
    }
    if (!entry.separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      // The closure owns its id; the destroy-notify frees it with the item.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new choice_data{entry.id},
                            [](gpointer data, GClosure*) { delete static_cast<choice_data*>(data); },
                            GConnectFlags(0));
      items.emplace(entry.id, item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  const std::string icon_dir = spec.icon_dir.string();
  add_icon_search_path(icon_dir);
  AppIndicator* indicator = app_indicator_new_with_path(spec.id.c_str(), spec.icon_name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!indicator) {
    g_object_unref(menu);
    return fail("tray", "cannot create the indicator", spec.id);
  }
  app_indicator_set_icon_full(indicator, spec.icon_name.c_str(), spec.title.c_str());
  app_indicator_set_title(indicator, spec.title.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  s.indicator = indicator;
  s.menu = menu;
  s.items = std::move(items);
  s.on_choice = spec.on_choice;
  return {};
}

bool tray_exists() { return state().indicator != nullptr; }

result<void> tray_set_icon(std::string_view icon_name, std::string_view description) {
  auto& s = state();
  if (!s.indicator) return fail("tray", "no tray");
  app_indicator_set_icon_full(s.indicator, std::string(icon_name).c_str(), std::string(description).c_str());
  return {};
}

result<void> tray_set_title(std::string_view title) {
  auto& s = state();
  if (!s.indicator) return fail("tray", "no tray");
  app_indicator_set_title(s.indicator, std::string(title).c_str());
  return {};
}

result<void> tray_set_item_label(std::string_view item_id, std::string_view label) {
  auto& s = state();
  if (!s.indicator) return fail("tray", "no tray");
  auto it = s.items.find(item_id);
  if (it == s.items.end()) return fail("tray", "no such menu entry", std::string(item_id));
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(label).c_str());
  return {};
}

std::optional<std::string> tray_item_label(std::string_view item_id) {
  auto& s = state();
  auto it = s.items.find(item_id);
  if (it == s.items.end()) return std::nullopt;
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(it->second));
  return std::string(label ? label : "");
}

void tray_wait_for_host(std::chrono::milliseconds limit) {
  auto& s = state();
  if (!s.indicator) return;
  struct waiting {
    bool done = false;
  } w;
  // The indicator says "connection-changed" once the host's watcher took it
  // (true) or when it falls back for want of one (false): either ends the wait.
  gulong changed = g_signal_connect(s.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                                    G_CALLBACK(+[](AppIndicator*, gboolean, gpointer data) {
                                      static_cast<waiting*>(data)->done = true;
                                    }),
                                    &w);
  guint timer = g_timeout_add(static_cast<guint>(limit.count()), +[](gpointer data) -> gboolean {
    static_cast<waiting*>(data)->done = true;
    return G_SOURCE_REMOVE;
  }, &w);
  while (!w.done) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(s.indicator, changed);
  // The timer's source is gone when it fired; removing it otherwise.
  if (GSource* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
}

void tray_destroy() {
  auto& s = state();
  if (s.indicator) g_object_unref(s.indicator);
  if (s.menu) {
    gtk_widget_destroy(s.menu);
    g_object_unref(s.menu);
  }
  s = tray_state{};
}

std::filesystem::path user_runtime_dir() { return g_get_user_runtime_dir(); }

std::optional<std::filesystem::path> resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

result<rgba_image> load_image_file(const std::filesystem::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    std::string message = error ? error->message : "cannot load image";
    long code = error ? error->code : 0;
    if (error) g_error_free(error);
    return fail("image", message, path.string(), code);
  }
  auto image = from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return image;
}

std::optional<rgba_image> default_window_icon() {
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* best = nullptr;
  for (GList* l = icons; l; l = l->next) {
    auto* p = GDK_PIXBUF(l->data);
    if (!best || gdk_pixbuf_get_width(p) * gdk_pixbuf_get_height(p) > gdk_pixbuf_get_width(best) * gdk_pixbuf_get_height(best))
      best = p;
  }
  std::optional<rgba_image> out;
  if (best) out = from_pixbuf(best);
  g_list_free(icons);
  return out;
}

}  // namespace qbk::platform
