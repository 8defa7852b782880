/*
 * Resamples RGB pictures in two one-dimensional passes, and converts RGBA input to RGB by dropping
 * alpha. weights_for works out, for one axis, which source samples feed each output position and
 * how strongly; resize_lanczos3 calls it once for the columns and once for the rows. The first
 * pass leaves unrounded floats in a temporary picture, and the second sums those and rounds to
 * bytes only at the end.
 */
#include "screen_analysis/image_resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qbk::screen_analysis {
namespace {

constexpr double lobes = 3.0;

// The product sinc(x) * sinc(x / 3) as one fraction. Near x = 0 that would be 0/0, hence the early
// return of its limit, 1. Between the zeros it turns negative: x = 1.5 gives about -0.135.
double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= lobes) return 0.0;
  const double px = std::numbers::pi * x;
  return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// For each output position, the first source index and the normalised weights.
struct contributions {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // count[i] entries per output, `stride` apart
  int stride = 0;
};

contributions weights_for(std::uint32_t src, std::uint32_t dst) {
  contributions c;
  const double scale = static_cast<double>(src) / dst;
  // Held at 1 when enlarging, so the filter still reaches three source pixels each way. Halving
  // 200 to 100 gives scale 2, support 6 and stride 14.
  const double filter_scale = std::max(1.0, scale);
  const double support = lobes * filter_scale;
  c.stride = static_cast<int>(std::ceil(support * 2)) + 2;
  c.first.resize(dst);
  c.count.resize(dst);
  c.weights.assign(static_cast<std::size_t>(dst) * c.stride, 0.0f);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;  // in source pixel edges
    int lo = static_cast<int>(std::floor(center - support));
    int hi = static_cast<int>(std::ceil(center + support));
    // Near an edge part of the window falls outside the picture; dividing by the sum of the
    // remaining weights keeps a flat area at its brightness.
    lo = std::max(lo, 0);
    hi = std::min(hi, static_cast<int>(src));
    std::vector<double> w;
    double sum = 0;
    for (int j = lo; j < hi; ++j) {
      double v = lanczos3((j + 0.5 - center) / filter_scale);
      w.push_back(v);
      sum += v;
    }
    // Trim zero weights at the ends so the row fits the stride.
    int start = 0, end = static_cast<int>(w.size());
    while (start < end && w[start] == 0.0) ++start;
    while (end > start && w[end - 1] == 0.0) --end;
    if (end - start > c.stride) end = start + c.stride;
    if (sum == 0.0) sum = 1.0;
    c.first[i] = lo + start;
    c.count[i] = end - start;
    for (int k = start; k < end; ++k) c.weights[static_cast<std::size_t>(i) * c.stride + (k - start)] = static_cast<float>(w[k] / sum);
  }
  return c;
}

// Negative weights can push a sum past either end beside hard edges, so it is clamped before
// narrowing: -7.6 becomes 0 and 260.2 becomes 255.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l)); }

}  // namespace

platform::rgb_image rgba_to_rgb(const platform::rgba_image& image) {
  platform::rgb_image out;
  out.width = image.width;
  out.height = image.height;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(n * 3);
  // If the source holds fewer bytes than its dimensions call for, the remaining output pixels stay
  // black.
  for (std::size_t i = 0; i < n && i * 4 + 3 < image.pixels.size(); ++i) {
    out.pixels[i * 3] = image.pixels[i * 4];
    out.pixels[i * 3 + 1] = image.pixels[i * 4 + 1];
    out.pixels[i * 3 + 2] = image.pixels[i * 4 + 2];
  }
  return out;
}

platform::rgb_image resize_lanczos3(const platform::rgb_image& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::uint32_t sw = image.width, sh = image.height;
  platform::rgb_image out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
  // An empty source gives a black picture of the requested size.
  if (sw == 0 || sh == 0) return out;

  // Rows first: sw x sh -> width x sh, kept in floats for the second pass.
  const contributions cx = weights_for(sw, width);
  std::vector<float> tmp(static_cast<std::size_t>(width) * sh * 3);
  for (std::uint32_t y = 0; y < sh; ++y) {
    // Rows are located from the dimensions alone, so the pixels must hold width * height * 3
    // bytes.
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * sw * 3;
    float* dst = tmp.data() + static_cast<std::size_t>(y) * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      float r = 0, g = 0, b = 0;
      const float* w = cx.weights.data() + static_cast<std::size_t>(x) * cx.stride;
      const std::uint8_t* p = row + static_cast<std::size_t>(cx.first[x]) * 3;
      for (int k = 0; k < cx.count[x]; ++k, p += 3) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
      }
      dst[x * 3] = r;
      dst[x * 3 + 1] = g;
      dst[x * 3 + 2] = b;
    }
  }
  // Then columns: width x sh -> width x height.
  const contributions cy = weights_for(sh, height);
  const std::size_t row_len = static_cast<std::size_t>(width) * 3;
  // Builds one output row at a time by adding whole weighted rows, which reads tmp in memory
  // order.
  std::vector<float> acc(row_len);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = cy.weights.data() + static_cast<std::size_t>(y) * cy.stride;
    for (int k = 0; k < cy.count[y]; ++k) {
      const float* src = tmp.data() + static_cast<std::size_t>(cy.first[y] + k) * row_len;
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += w[k] * src[i];
    }
    std::uint8_t* dst = out.pixels.data() + y * row_len;
    for (std::size_t i = 0; i < row_len; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

}  // namespace qbk::screen_analysis
