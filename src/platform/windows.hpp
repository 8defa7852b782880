// The application's windows, by label, as the rest of the native side sees
// them. Implemented by the GTK shell. All functions: ui thread unless noted.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qbk::platform {

struct rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct monitor {
  rect geometry;   // physical pixels
  rect work_area;  // without panels
  double scale = 1.0;
  bool primary = false;
};

// Shows without taking focus when focus is false (the overlay).
void window_show(std::string_view label, bool focus);
void window_hide(std::string_view label);
bool window_is_visible(std::string_view label);
void window_move(std::string_view label, int x, int y);
void window_resize(std::string_view label, int width, int height);
std::optional<rect> window_frame(std::string_view label);

std::vector<monitor> monitors();
// The monitor that holds the point, else the primary one.
std::optional<monitor> monitor_at(int x, int y);

}  // namespace qbk::platform
