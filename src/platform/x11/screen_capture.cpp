// Monitors from RandR and pictures from the X server's image call.
#include "platform/screen_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <bit>
#include <memory>

#include <fmt/format.h>

#include "platform/x11/x11_common.hpp"

namespace qbk::platform {
namespace {

// Both public functions open a connection of their own for the call. list_screen_monitors
// describes the monitors, and one of these descriptions tells capture_screen_monitor which
// rectangle of the root window to fetch. The fetched XImage is held by a unique_ptr with this
// deleter, which also frees its pixel data, and is converted to tightly packed RGBA rows.
struct image_destroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// A channel of an X pixel as 0..255, whatever the mask's width and place.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  // With mask 0xF800 and pixel 0x8000, shift is 11, bits is 5 and v is 16, which scales to 16 *
  // 255 / 31 = 131; the full value 31 gives 255. Wider channels keep their top 8 bits.
  unsigned long v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1ul << bits) - 1));
}

}  // namespace

result<std::vector<screen_monitor>> list_screen_monitors() {
  auto dpy = x11::open_display("list monitors");
  if (!dpy) return fail(dpy.error());
  Display* d = dpy->get();
  Window root = DefaultRootWindow(d);
  std::vector<screen_monitor> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    x11::error_trap trap(d);
    XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &count);
    trap.finish();
    for (int i = 0; info && i < count; ++i) {
      screen_monitor m;
      m.id = static_cast<std::uint32_t>(info[i].name);
      m.x = info[i].x;
      m.y = info[i].y;
      m.width = static_cast<std::uint32_t>(std::max(0, info[i].width));
      m.height = static_cast<std::uint32_t>(std::max(0, info[i].height));
      m.primary = info[i].primary != 0;
      out.push_back(m);
    }
    if (info) XRRFreeMonitors(info);
  }
  // Without RandR, or when its query fails or lists nothing, the whole screen stands in as one
  // primary monitor, so a successful result is never empty.
  if (out.empty()) {
    screen_monitor whole;
    whole.width = static_cast<std::uint32_t>(DisplayWidth(d, DefaultScreen(d)));
    whole.height = static_cast<std::uint32_t>(DisplayHeight(d, DefaultScreen(d)));
    whole.primary = true;
    out.push_back(whole);
  }
  return out;
}

result<rgba_image> capture_screen_monitor(const screen_monitor& monitor) {
  auto dpy = x11::open_display("capture screen");
  if (!dpy) return fail(dpy.error());
  Display* d = dpy->get();
  const int screen = DefaultScreen(d);
  // XGetImage fails for a rectangle that reaches beyond the root, so it is clipped first. A
  // monitor at x = -100 with width 1920 on a 3000 pixel wide screen gives x0 = 0 and x1 = 1820,
  // and the picture is 1820 wide.
  const int x0 = std::max(0, monitor.x), y0 = std::max(0, monitor.y);
  const int x1 = std::min<long>(DisplayWidth(d, screen), static_cast<long>(monitor.x) + monitor.width);
  const int y1 = std::min<long>(DisplayHeight(d, screen), static_cast<long>(monitor.y) + monitor.height);
  if (x1 <= x0 || y1 <= y0) return fail("x11", "the monitor lies outside the screen");
  const unsigned w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);

  x11::error_trap trap(d);
  std::unique_ptr<XImage, image_destroyer> image(
      XGetImage(d, DefaultRootWindow(d), x0, y0, w, h, AllPlanes, ZPixmap));
  if (int code = trap.finish(); code != 0 || !image) {
    return fail("x11", code ? x11::error_name(d, code) : "XGetImage returned no image", "capture screen", code);
  }
  Visual* visual = DefaultVisual(d, screen);
  const unsigned long rmask = image->red_mask ? image->red_mask : visual->red_mask;
  const unsigned long gmask = image->green_mask ? image->green_mask : visual->green_mask;
  const unsigned long bmask = image->blue_mask ? image->blue_mask : visual->blue_mask;

  rgba_image out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  std::uint8_t* p = out.pixels.data();
  // In this layout pixel 0x112233 lies in memory as 33 22 11 00, so the bytes can be swapped
  // directly. Other layouts go through XGetPixel and channel.
  const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && rmask == 0xff0000 &&
                    gmask == 0x00ff00 && bmask == 0x0000ff;
  for (unsigned y = 0; y < h; ++y) {
    if (fast) {
      // Rows may be padded, so each start comes from bytes_per_line and not from the width.
      const auto* row = reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
      for (unsigned x = 0; x < w; ++x, p += 4) {
        p[0] = row[x * 4 + 2];
        p[1] = row[x * 4 + 1];
        p[2] = row[x * 4 + 0];
        p[3] = 255;
      }
      continue;
    }
    for (unsigned x = 0; x < w; ++x, p += 4) {
      unsigned long pixel = XGetPixel(image.get(), static_cast<int>(x), static_cast<int>(y));
      p[0] = channel(pixel, rmask);
      p[1] = channel(pixel, gmask);
      p[2] = channel(pixel, bmask);
      p[3] = 255;
    }
  }
  return out;
}

}  // namespace qbk::platform
