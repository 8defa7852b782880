// The clone rules that need no window: page, title and place.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "copilot_windows/copilot_windows.hpp"

namespace {

namespace cw = qbk::copilot_windows;

TEST(CopilotClones, PageFollowsOnlyTheExactThemeNames) {
  // The match takes the whole string, case and blanks included. Any other value gets the bare
  // page, so "dark&x=1" cannot carry a second parameter into the query.
  const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
      {"dark", "copilot.html?theme=dark"}, {"light", "copilot.html?theme=light"}, {"Dark", "copilot.html"},
      {"LIGHT", "copilot.html"},           {"dark ", "copilot.html"},             {"", "copilot.html"},
      {std::nullopt, "copilot.html"},      {"dark&x=1", "copilot.html"},
  };
  for (const auto& [theme, want] : rows) EXPECT_EQ(cw::clone_page(theme), want) << theme.value_or("(none)");
}

TEST(CopilotClones, TitleCarriesThePositiveNumber) {
  // All that follows "copilot-" must be a number above zero: "copilot-3a" and "copilot-0" fall
  // back to the plain title, as does a label without the dash.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"copilot-2", "Quillbrook Copilot · 2"}, {"copilot-32", "Quillbrook Copilot · 32"},
      {"copilot-0", "Quillbrook Copilot"},     {"copilot-x", "Quillbrook Copilot"},
      {"copilot-", "Quillbrook Copilot"},      {"copilot-3a", "Quillbrook Copilot"},
      {"copilot", "Quillbrook Copilot"},
  };
  for (const auto& [label, want] : rows) EXPECT_EQ(cw::clone_title(label), want) << label;
}

TEST(CopilotClones, PlaceStepsFromThePrimaryOrFromTheDefaultCorner) {
  struct row {
    std::optional<std::pair<int, int>> primary;
    int m;
    std::pair<int, int> want;
  };
  // Each step is 40 on both axes, and m 0 already takes one. From {20, 100}, m 2 gives 20 + 3 * 40
  // = 140 and 100 + 3 * 40 = 220. Without a usable primary m 0 lands on {120, 160}, so m 7 gives
  // 120 + 280 = 400 and 160 + 280 = 440.
  const std::vector<row> rows = {
      {std::pair{20, 100}, 0, {60, 140}},          // shown primary
      {std::pair{20, 100}, 2, {140, 220}},
      {std::pair{-10000, -10000}, 0, {120, 160}},  // parked
      {std::pair{-10000, -10000}, 1, {160, 200}},
      {std::pair{-999, -999}, 0, {-959, -959}},    // -999 still counts as on screen
      {std::pair{-1000, 50}, 0, {120, 160}},       // either coordinate parked
      {std::pair{50, -1000}, 7, {400, 440}},
      {std::nullopt, 2, {200, 240}},               // no primary window
  };
  for (const auto& r : rows) EXPECT_EQ(cw::clone_position(r.primary, r.m), r.want) << "m " << r.m;
}

}  // namespace
