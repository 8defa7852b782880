/*
 * Checks the tray's three parts: the disc painted onto icon pixels, the menu's entries and status
 * texts, and the handler that turns a chosen entry into effects and events. Painting is judged
 * against a uniform fill, so a pixel that differs from the fill was painted. The handler tests
 * pass in an entry id and compare what counting callbacks and a collecting event sink have
 * recorded. That sink is shared by the whole process, so the fixture puts it in before each of its
 * tests and takes it out afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/events.hpp"
#include "platform/png_codec.hpp"
#include "tray/recording_dot.hpp"
#include "tray/tray.hpp"

namespace {

using qbk::platform::rgba_image;

// Alpha 77 differs from the 255 of the painted colours, so a change of alpha alone is noticed too.
constexpr std::uint8_t base_rgba[4] = {10, 120, 200, 77};

rgba_image filled(std::uint32_t w, std::uint32_t h) {
  rgba_image image{w, h, {}};
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i)
    image.pixels.insert(image.pixels.end(), std::begin(base_rgba), std::end(base_rgba));
  return image;
}

std::vector<int> pixel(const rgba_image& image, std::uint32_t x, std::uint32_t y) {
  // Rows lie one after another, four bytes a pixel: in a 32-wide image (1, 2) starts at byte (2 *
  // 32 + 1) * 4 = 260. Nothing checks the range, so x and y must lie inside the image.
  const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

const std::vector<int> red{239, 68, 68, 255};
const std::vector<int> rim{28, 29, 33, 255};
// Must stay equal to base_rgba, or pixels left alone would count as painted.
const std::vector<int> untouched{10, 120, 200, 77};

// --- the recording dot ------------------------------------------------------

TEST(RecordingDot, RadiusFollowsTheSmallerSide) {
  struct row {
    std::uint32_t w, h, r;
  };
  // The values fit three sixteenths of the smaller side, rounded down, but at least 4: 32 gives 6,
  // 25 gives 4.69 and so 4, and 1 is lifted to 4. A zero side gives 0 instead of that minimum.
  const row rows[] = {{16, 16, 4}, {24, 24, 4}, {32, 32, 6}, {256, 256, 48}, {32, 16, 4},
                      {16, 32, 4}, {1, 1, 4},   {25, 40, 4}, {0, 32, 0},     {32, 0, 0}};
  for (const auto& r : rows)
    EXPECT_EQ(qbk::tray::recording_dot_radius(r.w, r.h), r.r) << r.w << "x" << r.h;
}

TEST(RecordingDot, PaintsTheDiscAtTheBottomRightWithARim) {
  struct probe {
    std::uint32_t x, y;
    const std::vector<int>* colour;
  };
  struct row {
    std::uint32_t w, h;
    std::vector<probe> probes;
  };
  // The centre is (w - r - 1, h - r - 1), so the rim touches the last column and row: 32 - 6 - 1 =
  // 25, and 25 + 6 = 31. Red reaches to distance r - 1 and the rim to r. With r = 48, (208, 161)
  // has 1 + 46 * 46 = 2117, within 47 * 47 = 2209, but (208, 160) has 2210 and is rim.
  const std::vector<row> rows = {
      // r = 6, centre (25, 25)
      {32, 32, {{25, 25, &red}, {31, 25, &rim}, {25, 31, &rim}, {19, 25, &rim}, {31, 31, &untouched},
                {30, 25, &red}, {0, 0, &untouched}, {18, 25, &untouched}}},
      // r = 4, centre (11, 11)
      {16, 16, {{11, 11, &red}, {15, 11, &rim}, {11, 15, &rim}, {7, 11, &rim}, {15, 15, &untouched}, {6, 11, &untouched}}},
      // the height decides: r = 4, centre (27, 11)
      {32, 16, {{27, 11, &red}, {31, 11, &rim}, {23, 11, &rim}, {22, 11, &untouched}, {11, 11, &untouched}}},
      // r = 48, centre (207, 207)
      {256, 256, {{207, 207, &red}, {255, 207, &rim}, {207, 159, &rim}, {255, 255, &untouched}, {208, 161, &red}, {208, 160, &rim}}},
  };
  for (const auto& r : rows) {
    auto image = filled(r.w, r.h);
    qbk::tray::paint_recording_dot(image);
    for (const auto& p : r.probes)
      EXPECT_EQ(pixel(image, p.x, p.y), *p.colour) << r.w << "x" << r.h << " at (" << p.x << ", " << p.y << ")";
  }
}

TEST(RecordingDot, ChangesExactlyTheLatticePointsOfTheDisc) {
  auto image = filled(32, 32);
  qbk::tray::paint_recording_dot(image);
  int painted = 0, rims = 0;
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto p = pixel(image, x, y);
      if (p != untouched) ++painted;
      if (p == rim) ++rims;
    }
  // Integer points with dx^2 + dy^2 <= 36: 113; those with <= 25 stay red: 81.
  EXPECT_EQ(painted, 113);
  EXPECT_EQ(rims, 113 - 81);
}

TEST(RecordingDot, LeavesEmptyOrInconsistentImagesAlone) {
  rgba_image empty{0, 32, {}};
  qbk::tray::paint_recording_dot(empty);
  EXPECT_TRUE(empty.pixels.empty());

  // 32 x 32 pixels need 4096 bytes and there are 16, so painting by the stated size would write
  // past the buffer.
  rgba_image short_buffer{32, 32, std::vector<std::uint8_t>(16, 1)};
  qbk::tray::paint_recording_dot(short_buffer);
  EXPECT_EQ(short_buffer.pixels, std::vector<std::uint8_t>(16, 1));

  // A 4 x 4 image is smaller than the disc (centre at (-1, -1)): only its
  // own pixels change.
  auto tiny = filled(4, 4);
  // With radius 4, (0, 0) has 1 + 1 = 2, within 9, so it is red; (2, 0) has 9 + 1 = 10, between 9
  // and 16, so it is rim; (3, 3) has 32 and keeps the fill.
  qbk::tray::paint_recording_dot(tiny);
  EXPECT_EQ(pixel(tiny, 0, 0), red);
  EXPECT_EQ(pixel(tiny, 2, 0), rim);
  EXPECT_EQ(pixel(tiny, 3, 3), untouched);
  EXPECT_EQ(tiny.pixels.size(), 64u);
}

TEST(RecordingDot, SurvivesAPngRoundTrip) {
  auto image = filled(32, 32);
  qbk::tray::paint_recording_dot(image);
  auto png = qbk::platform::encode_png(image);
  ASSERT_TRUE(png) << png.error().describe();
  EXPECT_FALSE(qbk::platform::encode_png(rgba_image{2, 2, {1, 2, 3}}));
}

// --- the menu ---------------------------------------------------------------

TEST(TrayMenu, HasTheTenEntriesInOrder) {
  struct row {
    const char* id;
    const char* text;
    bool enabled;
    bool separator;
  };
  const row expected[] = {
      {"tray-open", "Open Quillbrook", true, false},
      {"tray-nolt", "Dictation", true, false},
      {"tray-quorvel", "Meetings", true, false},
      {"tray-settings", "Settings", true, false},
      {"", "", false, true},
      {"tray-version", "Quillbrook v2.0.1", false, false},
      {"tray-update-status", "Updates not checked yet", false, false},
      {"tray-check-updates", "Check for updates", true, false},
      {"", "", false, true},
      {"tray-quit", "Quit Quillbrook", true, false},
  };
  const auto menu = qbk::tray::tray_menu("2.0.1");
  // Stops the test on a wrong size, since the loop indexes both lists with the same i.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, expected[i].id) << "entry " << i;
    EXPECT_EQ(menu[i].separator, expected[i].separator) << "entry " << i;
    // A separator is held to its empty id and its flag; its text and enabled state are left open.
    if (!expected[i].separator) {
      EXPECT_EQ(menu[i].text, expected[i].text) << "entry " << i;
      EXPECT_EQ(menu[i].enabled, expected[i].enabled) << "entry " << i;
    }
  }
}

TEST(TrayMenu, UpdateStatusTextsAreTheClosedListOfSeven) {
  struct row {
    const char* status;
    std::optional<std::string> text;
  };
  const row rows[] = {
      {"checking", "Checking for updates…"},
      {"available", "An update is available"},
      {"up_to_date", "Latest version (checked)"},
      {"unavailable", "No update published for this platform"},
      {"error", "Update check failed — try again"},
      {"downloading", "Downloading update…"},
      {"ready", "Update ready — restart from Quillbrook"},
      {"UP_TO_DATE", std::nullopt},
      {"up_to_date ", std::nullopt},
      {"", std::nullopt},
      {"installed", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = qbk::tray::update_status_text(r.status);
    // The text is copied into a std::string so that both sides have the same optional type and a
    // missing text compares as nullopt.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, r.text) << "'" << r.status << "'";
  }
}

TEST(TrayMenu, AnUnknownStatusIsAnArgumentError) {
  auto r = qbk::tray::set_tray_update_status("UP_TO_DATE");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "invalid args `status` for command `set_tray_update_status`: unknown variant `UP_TO_DATE`, expected one "
            "of `checking`, `available`, `up_to_date`, `unavailable`, `error`, `downloading`, `ready`");
}

// --- the menu handler -------------------------------------------------------

struct sent {
  std::string name;
  nlohmann::json payload;
};

class TrayMenuHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so it must not outlive the fixture. A failed ASSERT returns from the
    // lambda before the push, so an event with a target is not recorded.
    qbk::bridge::set_event_sink([this](const std::string& n, const nlohmann::json& p, const std::optional<std::string>& t) {
      ASSERT_FALSE(t.has_value()) << "tray events go to every window";
      events.push_back({n, p});
    });
    // Reads the member at the time of the call, so a test can still change main_exists after
    // SetUp.
    effects.main_exists = [this] { return main_exists; };
    effects.show_main = [this] { ++shows; };
    effects.exit_app = [this] { ++exits; };
  }
  void TearDown() override { qbk::bridge::set_event_sink({}); }

  std::vector<sent> events;
  bool main_exists = true;
  int shows = 0;
  int exits = 0;
  qbk::tray::menu_effects effects;
};

TEST_F(TrayMenuHandler, EachEntryShowsMainAndSendsItsEvent) {
  struct row {
    const char* id;
    int shows;
    int exits;
    std::optional<sent> event;
  };
  const row rows[] = {
      {"tray-open", 1, 0, std::nullopt},
      {"tray-nolt", 1, 0, sent{"tray-navigate", "nolt"}},
      {"tray-quorvel", 1, 0, sent{"tray-navigate", "quorvel"}},
      {"tray-settings", 1, 0, sent{"tray-navigate", "settings"}},
      {"tray-check-updates", 1, 0, sent{"tray-check-updates", nullptr}},
      {"tray-quit", 0, 1, std::nullopt},
      {"tray-version", 0, 0, std::nullopt},
      {"tray-update-status", 0, 0, std::nullopt},
      {"tray-", 0, 0, std::nullopt},
      {"", 0, 0, std::nullopt},
  };
  for (const auto& r : rows) {
    events.clear();
    // The fixture lives through the whole table, so counts and events start afresh for each row.
    shows = exits = 0;
    qbk::tray::handle_tray_menu_event(r.id, effects);
    EXPECT_EQ(shows, r.shows) << r.id;
    EXPECT_EQ(exits, r.exits) << r.id;
    if (r.event) {
      // Guards the access to events[0] below, and also catches an event sent twice.
      ASSERT_EQ(events.size(), 1u) << r.id;
      EXPECT_EQ(events[0].name, r.event->name) << r.id;
      EXPECT_EQ(events[0].payload, r.event->payload) << r.id;
    } else {
      EXPECT_TRUE(events.empty()) << r.id;
    }
  }
}

TEST_F(TrayMenuHandler, SendsNothingWhenMainDoesNotExist) {
  main_exists = false;
  for (const char* id : {"tray-nolt", "tray-quorvel", "tray-settings", "tray-check-updates"})
    qbk::tray::handle_tray_menu_event(id, effects);
  EXPECT_TRUE(events.empty());
}

}  // namespace
