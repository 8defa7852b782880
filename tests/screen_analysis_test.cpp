// Screen analysis without a display: the size ladder with the real encoder,
// the Lanczos resize, the text cuts, the monitor choice, the reply's reading
// and the compact result writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <tuple>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/jpeg_codec.hpp"
#include "screen_analysis/image_resize.hpp"
#include "screen_analysis/screen_analysis.hpp"
#include "support/scoped_data_home.hpp"

namespace {

using qbk::platform::rgb_image;
using qbk::platform::screen_monitor;
namespace sa = qbk::screen_analysis;

// Red rises with x and green with y, each up to 254 on a large picture (1919 * 255 / 1920 gives
// 254), while blue stays fixed. Something this smooth costs few JPEG bytes, so the ladder has no
// reason to step down.
rgb_image gradient(std::uint32_t w, std::uint32_t h) {
  rgb_image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 128;
    }
  return img;
}

// Blocks of `block` px of random colour: detail that costs JPEG bytes and
// shrinks with the width.
rgb_image blocks(std::uint32_t w, std::uint32_t h, std::uint32_t block, unsigned seed) {
  // A fixed seed gives the same colours on each run, since the standard defines the sequence of
  // mt19937. The rung that fits therefore does not change from run to run.
  std::mt19937 rng(seed);
  // Rounded up so that a partly filled block at the right or bottom edge still has a colour: 10 px
  // in blocks of 6 need (10 + 5) / 6 = 2.
  std::uint32_t bw = (w + block - 1) / block, bh = (h + block - 1) / block;
  std::vector<std::uint8_t> colours(static_cast<std::size_t>(bw) * bh * 3);
  for (auto& c : colours) c = static_cast<std::uint8_t>(rng());
  rgb_image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        img.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            colours[(static_cast<std::size_t>(y / block) * bw + x / block) * 3 + c];
  return img;
}

// Every rung of the ladder in its order: (width, quality, bytes).
struct rung {
  std::uint32_t width;
  int quality;
  std::size_t bytes;
};
// Encodes each width at each quality without stopping at a fit, so the tests can work out the
// expected choice by themselves. With n qualities, rung i has width number i / n and quality
// number i % n.
std::vector<rung> all_rungs(const rgb_image& img) {
  std::vector<rung> out;
  for (std::uint32_t w : sa::candidate_widths) {
    rgb_image use = img;
    // A picture that is already narrow enough is encoded as it is, and its own width is what the
    // rung records, not the candidate's.
    if (img.width > w) {
      // The tests compare exact byte counts with those of choose_jpeg, so the height has to round
      // the same way in both: 1920x1080 at width 1280 gives 720.
      auto h = static_cast<std::uint32_t>(std::round(static_cast<float>(w) / img.width * img.height));
      use = sa::resize_lanczos3(img, w, h);
    }
    for (int q : sa::jpeg_qualities) out.push_back({use.width, q, qbk::platform::encode_jpeg(use, q).value().size()});
  }
  return out;
}

TEST(ScreenLadder, TakesTheFirstRungThatFitsInWidthThenQualityOrder) {
  // Large screens go to 1280 first; a screen no wider than a rung keeps its size.
  for (auto [w, h, want_width] : std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
           {1920, 1080, 1280}, {1024, 768, 1024}, {300, 200, 300}}) {
    auto choice = sa::choose_jpeg(gradient(w, h));
    ASSERT_TRUE(choice) << choice.error().message;
    EXPECT_EQ(choice->width, want_width) << w;
    EXPECT_EQ(choice->quality, 70) << w;
    EXPECT_LE(choice->bytes.size(), sa::accepted_jpeg_bytes);
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    EXPECT_EQ(choice->bytes[0], 0xff);
    EXPECT_EQ(choice->bytes[1], 0xd8);
  }

  // Detail that fits only further down the ladder.
  const rgb_image busy = blocks(1920, 1080, 6, 7);
  const auto rungs = all_rungs(busy);
  std::optional<std::size_t> first_fit;
  for (std::size_t i = 0; i < rungs.size() && !first_fit; ++i)
    if (rungs[i].bytes <= sa::accepted_jpeg_bytes) first_fit = i;
  ASSERT_TRUE(first_fit) << "the picture must fit somewhere for this case";
  // With n qualities the first width holds indexes 0 to n - 1. The strict comparison rules out
  // index n as well, so the choice has to step down in quality again after it has moved to the
  // second width.
  ASSERT_GT(*first_fit, std::size(sa::jpeg_qualities)) << "the picture must miss the whole first width";
  auto choice = sa::choose_jpeg(busy);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->width, rungs[*first_fit].width);
  EXPECT_EQ(choice->quality, rungs[*first_fit].quality);
  EXPECT_EQ(choice->bytes.size(), rungs[*first_fit].bytes);
}

TEST(ScreenLadder, SendsTheSmallestWhenNothingFits) {
  // Tall enough that even the smallest rung is about 60 KB, a third over the cap.
  const rgb_image noise = blocks(1280, 2000, 1, 11);
  const auto rungs = all_rungs(noise);
  const rung* smallest = &rungs[0];
  for (const auto& r : rungs) {
    ASSERT_GT(r.bytes, sa::accepted_jpeg_bytes) << "every rung must miss for this case";
    // Strictly smaller, so of two rungs with equal sizes the earlier one is expected.
    if (r.bytes < smallest->bytes) smallest = &r;
  }
  auto choice = sa::choose_jpeg(noise);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->bytes.size(), smallest->bytes);
  EXPECT_EQ(choice->width, smallest->width);
  EXPECT_EQ(choice->quality, smallest->quality);
}

TEST(LanczosResize, KeepsFlatColourAndShrinksBothWays) {
  rgb_image flat{64, 48, std::vector<std::uint8_t>(64 * 48 * 3)};
  for (std::size_t i = 0; i < flat.pixels.size(); i += 3) {
    flat.pixels[i] = 200;
    flat.pixels[i + 1] = 10;
    flat.pixels[i + 2] = 99;
  }
  // The sizes cover both directions shrinking, one side almost kept while the other shrinks hard,
  // a single pixel made from the whole picture, and enlarging. Filter weights that did not add up
  // to one would move 200, 10 or 99 in at least one of them.
  for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{16, 12}, {63, 5}, {1, 1}, {128, 96}}) {
    auto out = sa::resize_lanczos3(flat, w, h);
    ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
      ASSERT_EQ(out.pixels[i], 200) << w << "x" << h;
      ASSERT_EQ(out.pixels[i + 1], 10);
      ASSERT_EQ(out.pixels[i + 2], 99);
    }
  }
  // A left half black and right half white stays so away from the edge.
  rgb_image halves{100, 10, std::vector<std::uint8_t>(100 * 10 * 3, 0)};
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 50; x < 100; ++x)
      for (int c = 0; c < 3; ++c) halves.pixels[(y * 100 + x) * 3 + c] = 255;
  // Each output column covers 5 source columns, and a Lanczos3 filter reaches 3 output pixels,
  // here 15 source columns, to each side. The first and last columns, centred near 2.5 and 97.5,
  // therefore see nothing of the edge at 50.
  auto out = sa::resize_lanczos3(halves, 20, 2);
  EXPECT_EQ(out.pixels[0], 0);
  EXPECT_EQ(out.pixels[(20 * 1 + 19) * 3], 255);
}

TEST(ScreenTexts, TruncateCountsCharactersNotBytes) {
  struct row {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  // é takes two bytes and the emoji four, so a cut after 2 bytes would split the é of "héllo". A
  // limit equal to the length keeps the text whole.
  const std::vector<row> rows = {
      {"hello", 10, "hello"}, {"hello", 5, "hello"},       {"hello", 2, "he"},
      {"héllo", 2, "hé"},     {"a😀b", 2, "a😀"},          {"abc", 0, ""},
      {std::string(600, 'x'), 500, std::string(500, 'x')},
  };
  for (const auto& r : rows) EXPECT_EQ(sa::truncate_chars(r.in, r.limit), r.want) << r.in << " / " << r.limit;
}

TEST(ScreenMonitors, ChoiceFallsBackToPrimaryThenFirst) {
  // The primary monitor stands second, so falling back to it can be told from falling back to the
  // first of the list.
  const std::vector<screen_monitor> with_primary = {{301, 0, 0, 800, 600, false}, {302, 800, 0, 800, 600, true}};
  const std::vector<screen_monitor> without = {{401, 0, 0, 800, 600, false}, {402, 800, 0, 800, 600, false}};
  EXPECT_EQ(sa::choose_monitor(with_primary, 301)->id, 301u);
  EXPECT_EQ(sa::choose_monitor(with_primary, 999)->id, 302u);
  EXPECT_EQ(sa::choose_monitor(without, 999)->id, 401u);
  // With no monitors there is nothing to fall back to, and the result is empty.
  EXPECT_FALSE(sa::choose_monitor({}, 0));
  EXPECT_EQ(sa::monitor_info({65537, 0, 0, 1920, 1080, true}).name, "Display 65537");
}

TEST(ScreenWriters, WriteCompactJsonInDeclaredKeyOrder) {
  EXPECT_EQ(sa::write_monitor_infos({{65537, "Display 65537", 1920, 1080, true}, {2, "Display 2", 800, 600, false}}),
            R"([{"id":65537,"name":"Display 65537","width":1920,"height":1080,"is_primary":true},)"
            R"({"id":2,"name":"Display 2","width":800,"height":600,"is_primary":false}])");
  // The index is the largest 64-bit value; written by way of a double it would be rounded to
  // 18446744073709551616.
  EXPECT_EQ(sa::write_audio_device_infos({{"Output \"A\"", 0}, {"Output Device 2", 18446744073709551615ull}}),
            R"([{"name":"Output \"A\"","index":0},{"name":"Output Device 2","index":18446744073709551615}])");
  // The largest 32-bit id must not turn into -1 through a signed type.
  EXPECT_EQ(sa::write_speaker_clips({{4294967295u, "UklGRg=="}}), R"([{"speaker_id":4294967295,"audio_b64":"UklGRg=="}])");
  EXPECT_EQ(sa::write_monitor_infos({}), "[]");
}

TEST(ScreenReply, ErrorWinsThenAnswerWhateverTheStatus) {
  struct row {
    long status;
    std::string body;
    std::string want;  // "=" + answer, or the failure text (a start when it ends with "*")
  };
  const std::string page = "<html>" + std::string(300, 'x') + "</html>";
  // An error counts when it is a string and then hides the answer; an error of another type is
  // passed over. An answer that is not a string is treated as absent, and a good one is trimmed.
  const std::vector<row> rows = {
      {200, R"({"answer":"  A chart.\n"})", "=A chart."},
      {500, R"({"answer":"Still an answer"})", "=Still an answer"},
      {200, R"({"error":"quota","answer":"ignored"})", "VPS error: quota"},
      {200, R"({"error":5,"answer":"numbers are not errors"})", "=numbers are not errors"},
      {200, "{}", "No answer field in VPS response"},
      {200, R"({"answer":7})", "No answer field in VPS response"},
      {502, page, "VPS returned non-JSON (status 502 Bad Gateway): *"},
  };
  for (const auto& r : rows) {
    auto got = sa::read_screen_reply(r.status, r.body);
    if (r.want.starts_with("=")) {
      ASSERT_TRUE(got) << r.body << ": " << got.error().message;
      EXPECT_EQ(*got, r.want.substr(1));
    } else if (r.want.ends_with("*")) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message.starts_with(r.want.substr(0, r.want.size() - 1))) << got.error().message;
    } else {
      ASSERT_FALSE(got) << r.body;
      EXPECT_EQ(got.error().message, r.want);
    }
  }
  // The page's start: at most 200 bytes, never half a character.
  auto html = sa::read_screen_reply(502, page);
  // The page has 313 bytes, so the quoted part is "<html>" and 194 of the x's.
  EXPECT_TRUE(html.error().message.ends_with(" — body: " + page.substr(0, 200))) << html.error().message;
  // The é takes bytes 200 and 201, so a cut at 200 would halve it; it is left out and 199 bytes
  // remain.
  auto accents = sa::read_screen_reply(500, std::string(199, 'a') + "é and more");
  EXPECT_TRUE(accents.error().message.ends_with(" — body: " + std::string(199, 'a'))) << accents.error().message;
}

TEST(ScreenCapture, MissingCredentialsFailBeforeAnyCapture) {
  // No display at all: the credential check must come first.
  qbk::test::scoped_env no_display("DISPLAY", std::nullopt);
  for (auto [email, token] : std::vector<std::pair<std::string, std::string>>{{"", "t"}, {"e", ""}, {"", ""}}) {
    sa::screen_request r;
    r.email = email;
    r.token = token;
    r.backend_url = "http://127.0.0.1:9";
    auto got = sa::capture_and_analyze(0, r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Missing credentials — not signed in");
  }
  // The same call with both credentials gets as far as the monitors and fails there. This shows
  // that the refusals above came from the credential check and not from the absent display.
  sa::screen_request r;
  r.email = "e";
  r.token = "t";
  r.backend_url = "http://127.0.0.1:9";
  auto got = sa::capture_and_analyze(0, r);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("Monitor enumeration failed: ")) << got.error().message;
}

}  // namespace
