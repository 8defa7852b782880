// Shared between the GTK shell's files: the window registry. ui thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reload_budget.hpp"

namespace qbk::platform::gtk {

struct web_window {
  std::string label;
  std::uint64_t serial = 0;  // unique in the process: a label can come back, a window cannot
  GtkWidget* window = nullptr;   // owned by GTK (toplevel)
  WebKitWebView* view = nullptr; // child of window
  WebKitUserContentManager* content = nullptr;  // one per window: it identifies the caller
  // Random per window; only the bridge script in the top frame of our own
  // document holds it, so a message without it came from somewhere else.
  std::string frame_key;
  bool hide_on_close = true;
  bool fixed_size = false;  // not resizable: held by equal min and max hints
  // The last mouse press in the page, for a window-manager drag.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;
  int last_width = 0, last_height = 0;
  bool maximized = false, fullscreen = false, minimized = false;
  // Reloads after the page's web process ended. Once spent, the view is taken
  // out of the window (still owned here through `parked_view`) and a plain
  // message stands in its place.
  reload_budget reloads;
  WebKitWebView* parked_view = nullptr;
  // JSON texts for the page's dispatcher (events, late answers), in order,
  // not handed over yet; the hand-offs its page has not taken yet, and when
  // it last took one (or was given one with none out).
  std::vector<std::string> outgoing;
  std::chrono::steady_clock::time_point first_queued;  // of outgoing's first item
  int hand_offs_in_flight = 0;
  std::chrono::steady_clock::time_point hand_off_progress;
  // Bodies held for the current document to fetch once from the scheme
  // (hold_for_page), by their random name; a new document drops them.
  struct held_body {
    std::string body;
    std::string content_type;
  };
  std::map<std::string, held_body, std::less<>> held;
};

// All windows by label. Entries are heap records so signal handlers can hold
// a stable pointer; an entry is erased only after its signals are disconnected.
std::map<std::string, std::unique_ptr<web_window>, std::less<>>& registry();

web_window* find_window(std::string_view label);

// Destroys a window and drops its registry entry.
void destroy_window(std::string_view label);

}  // namespace qbk::platform::gtk
