// The page-reload budget after a web process ends: three in any minute.
#include <gtest/gtest.h>

#include "platform/reload_budget.hpp"

using qbk::platform::reload_budget;
using namespace std::chrono_literals;

TEST(ReloadBudget, ThreeReloadsInAMinuteThenNoneUntilTheOldestIsAMinuteOld) {
  reload_budget budget;
  const auto t0 = reload_budget::clock::time_point{} + 1h;
  // [offset from t0, allowed]
  const std::pair<std::chrono::milliseconds, bool> steps[] = {
      {0ms, true},     {10ms, true},    {20s, true},  // three quick reloads
      {30s, false},    {59'999ms, false},            // a fourth within the minute: refused, not counted
      {60s, true},                                   // the first is a minute old: one more
      {60'005ms, false},                             // the second is still inside
      {60'010ms, true},                              // now it is not
      {200s, true},    {201s, true},                 // a quiet spell gives the whole budget back
  };
  for (const auto& [offset, allowed] : steps) {
    EXPECT_EQ(budget.take(t0 + offset), allowed) << "at +" << offset.count() << " ms";
  }
}
