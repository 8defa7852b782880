// Base fixture of tests that need the X display and the GTK thread: the
// suite starts the GTK thread once, and every test is skipped when there is
// no display (scripts/desktop-env.sh provides one).
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_ui_loop.hpp"

namespace qbk::test {

inline bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

class desktop_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (have_display()) {
      ASSERT_TRUE(qbk::test::start_test_ui_thread()) << "GTK cannot open the display";
    }
  }
  static void TearDownTestSuite() { qbk::test::stop_test_ui_thread(); }

  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs an X display (scripts/desktop-env.sh)";
  }
};

}  // namespace qbk::test
