// A small GTK program with one text entry, standing in for the application a
// dictation pastes into. Prints "window <xid>" once it has the focus and
// "text <entry text>" whenever the entry changes.
//   --clipboard TEXT  own the clipboard with TEXT at start
// Prints "undo" when Ctrl+Z arrives. A line "clipboard" on standard input
// prints "clipboard <text>" (the clipboard's text as this program sees it).
//   --clipboard-image own the clipboard with a small image (no text)
//   --watch-clipboard fetch the clipboard's text whenever its owner changes,
//                     as clipboard managers do
//   --slow-ms N       stall N ms before handling Ctrl+V (a slow target: it
//                     fetches the clipboard late)
//   --ignore-paste    swallow Ctrl+V (a target that takes no paste: it never
//                     fetches the clipboard)
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int slow_ms = 0;
static bool ignore_paste = false;
static bool announced = false;

// Whether the key of the event types `letter` in any group of the layout:
// how GTK's own shortcuts match a key (Ctrl+V pastes on a layout whose first
// group is Cyrillic when another group of the key has v).
static bool key_has_letter(GdkEventKey* ev, guint letter) {
  if (ev->keyval == letter || gdk_keyval_to_lower(ev->keyval) == letter) return true;
  GdkKeymapKey* keys = nullptr;
  guint* vals = nullptr;
  gint n = 0;
  bool found = false;
  if (gdk_keymap_get_entries_for_keycode(gdk_keymap_get_for_display(gdk_display_get_default()), ev->hardware_keycode,
                                         &keys, &vals, &n)) {
    for (gint i = 0; i < n && !found; ++i) found = gdk_keyval_to_lower(vals[i]) == letter;
    g_free(keys);
    g_free(vals);
  }
  return found;
}

static gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer) {
  // GTK 3 entries have no undo of their own: report that Ctrl+Z arrived.
  if ((ev->state & GDK_CONTROL_MASK) && key_has_letter(ev, GDK_KEY_z)) {
    std::printf("undo\n");
    std::fflush(stdout);
  }
  if ((ev->state & GDK_CONTROL_MASK) && key_has_letter(ev, GDK_KEY_v) && ignore_paste) {
    return TRUE;
  }
  if ((ev->state & GDK_CONTROL_MASK) && key_has_letter(ev, GDK_KEY_v) && slow_ms > 0) {
    g_usleep(static_cast<gulong>(slow_ms) * 1000);
  }
  return FALSE;
}

static void on_changed(GtkEditable* e, gpointer) {
  std::printf("text %s\n", gtk_entry_get_text(GTK_ENTRY(e)));
  std::fflush(stdout);
}

static gboolean on_focus(GtkWidget* w, GdkEvent*, gpointer) {
  if (!announced) {
    announced = true;
    std::printf("window %lu\n", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(w))));
    std::fflush(stdout);
  }
  return FALSE;
}

static void on_owner_change(GtkClipboard* cb, GdkEvent*, gpointer) {
  gtk_clipboard_request_text(
      cb, [](GtkClipboard*, const gchar*, gpointer) {}, nullptr);
}

static gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
  if (g_str_has_prefix(line, "clipboard")) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::printf("clipboard %s\n", text ? text : "");
    std::fflush(stdout);
    g_free(text);
  }
  g_free(line);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* clip = nullptr;
  bool image = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--clipboard-image")) image = true;
    if (!std::strcmp(argv[i], "--ignore-paste")) ignore_paste = true;
    if (!std::strcmp(argv[i], "--watch-clipboard")) {
      g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(on_owner_change),
                       nullptr);
    }
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--clipboard")) clip = argv[i + 1];
    if (!std::strcmp(argv[i], "--slow-ms")) slow_ms = std::atoi(argv[i + 1]);
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "paste target");
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(win), entry);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (image) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    g_object_unref(pixbuf);
  }
  if (clip) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clip, -1);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_widget_show_all(win);
  gtk_window_present(GTK_WINDOW(win));
  gtk_main();
  return 0;
}
