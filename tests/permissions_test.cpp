/*
 * Checks the permission answers given on Linux, first by direct calls and then through the command
 * dispatcher, which also decides by window who may ask. The direct calls pass their own opener for
 * the sound settings, so a test can count or fail the opening.
 */
#include <gtest/gtest.h>


#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "permissions/permissions.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"

namespace permissions = qbk::permissions;

TEST(Permissions, StatusIsNotRequiredForAllThree) {
  // Comparing the dumped text pins the key names, their order and the values together.
  EXPECT_EQ(permissions::permission_status().dump(),
            R"({"accessibility":"not_required","microphone":"not_required","screen":"not_required"})");
}

TEST(Permissions, OnlyTheMicrophoneOpensTheSoundSettings) {
  struct row {
    const char* kind;
    bool opens;
  };
  // The kind must match exactly: a capital letter, a trailing space or an empty string is answered
  // like a permission that isn't required.
  const row rows[] = {{"microphone", true},  {"screen", false},       {"accessibility", false},
                      {"Microphone", false}, {"microphone ", false}, {"", false}};
  for (const auto& r : rows) {
    // Counted afresh for each row, so a second opening for "microphone" fails as surely as a
    // missing one.
    int opened = 0;
    auto got = permissions::request_permission(r.kind, [&]() -> qbk::result<void> {
      ++opened;
      return {};
    });
    EXPECT_EQ(opened, r.opens ? 1 : 0) << r.kind;
    if (r.opens) {
      EXPECT_TRUE(got.has_value()) << r.kind;
    } else {
      ASSERT_FALSE(got.has_value()) << r.kind;
      EXPECT_EQ(got.error().message, "This permission is not required on Linux");
    }
  }
  // The opener's failure reaches the caller with its text unchanged.
  auto failed = permissions::request_permission(
      "microphone", [] { return qbk::result<void>(qbk::fail("permissions", "Failed to open settings: gone")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Failed to open settings: gone");
}

namespace {

using qbk::test::call;

}  // namespace

TEST(Permissions, CommandsThroughTheDispatcher) {
  qbk::test::scoped_data_home home;
  // Registration comes before the first call, which finds its command by name.
  permissions::register_permission_commands();
  auto r = call("main", "get_permission_status", nlohmann::json::object());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, permissions::permission_status());
  r = call("overlay", "get_permission_status", nlohmann::json::object());
  EXPECT_EQ(r.error, "This action is not available from this window.");
  r = call("main", "request_permission", {{"kind", "screen"}});
  EXPECT_EQ(r.error, "This permission is not required on Linux");
  // Microphone is the kind that would open the settings, so the window's refusal must win here.
  r = call("copilot", "request_permission", {{"kind", "microphone"}});
  EXPECT_EQ(r.error, "This action is not available from this window.");
  qbk::test::commands().shut_down();
  // Reopened after the shutdown because the dispatcher isn't this test's own object.
  qbk::test::commands().reopen();
}
