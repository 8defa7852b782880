#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/event_catalogue.hpp"
#include "bridge/events.hpp"

namespace {

struct delivered {
  std::string name;
  nlohmann::json payload;
  std::optional<std::string> target;
};

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qbk::bridge::set_event_sink([this](const std::string& n, const nlohmann::json& p, const std::optional<std::string>& t) {
      got.push_back({n, p, t});
    });
  }
  void TearDown() override { qbk::bridge::set_event_sink({}); }
  std::vector<delivered> got;
};

TEST_F(EventsTest, RoutesOauthFailuresToMainOnlyAndEverythingElseToAll) {
  struct row {
    const char* name;
    std::optional<std::string> target;
  };
  const row rows[] = {
      {"oauth-error", "main"},       {"oauth-cancelled", "main"}, {"oauth-timeout", "main"},
      {"oauth-callback", std::nullopt}, {"recording-started", std::nullopt},
  };
  for (const auto& r : rows) {
    got.clear();
    qbk::bridge::emit_event(r.name, {{"k", 1}});
    ASSERT_EQ(got.size(), 1u) << r.name;
    EXPECT_EQ(got[0].target, r.target) << r.name;
    EXPECT_EQ(got[0].payload, (nlohmann::json{{"k", 1}})) << r.name;
  }
}

TEST_F(EventsTest, RefusesNamesOutsideTheAllowedCharacters) {
  for (const char* bad : {"", "has space", "has.dot", "quote\"", "semi;colon", "<script>"}) {
    for (auto sent : {qbk::bridge::emit_event(bad, nullptr), qbk::bridge::emit_event_to("main", bad, nullptr)}) {
      ASSERT_FALSE(sent) << bad;
      EXPECT_EQ(sent.error().message,
                std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names: ") + bad);
    }
  }
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(qbk::bridge::emit_event("a-b/c:d_E9", nullptr));
  EXPECT_EQ(got.size(), 1u);
}

// The catalogue is what the typings and the routing read: each name once,
// each a name emit_event accepts, and only the sign-in outcomes kept to main.
TEST_F(EventsTest, CatalogueNamesAreUniqueSendableAndRoutedByTheirRow) {
  std::set<std::string_view> seen;
  std::set<std::string_view> main_only;
  for (const auto& row : qbk::bridge::event_catalogue()) {
    EXPECT_TRUE(seen.insert(row.name).second) << row.name << " twice";
    EXPECT_FALSE(row.payload_ts.empty()) << row.name;
    EXPECT_EQ(qbk::bridge::find_event(row.name), &row) << row.name;
    if (row.audience == qbk::bridge::event_audience::main_only) main_only.insert(row.name);
    got.clear();
    ASSERT_TRUE(qbk::bridge::emit_event(row.name, nullptr)) << row.name;
    ASSERT_EQ(got.size(), 1u) << row.name;
    const bool to_main = row.audience == qbk::bridge::event_audience::main_only;
    EXPECT_EQ(got[0].target, to_main ? std::optional<std::string>("main") : std::nullopt) << row.name;
  }
  EXPECT_EQ(main_only, (std::set<std::string_view>{"oauth-error", "oauth-cancelled", "oauth-timeout"}));
  EXPECT_EQ(qbk::bridge::find_event("no-such-event"), nullptr);
}

// A page may relay events of its own between windows, but none that the
// catalogue says the native side sends: those carry what only the native side
// knows (a sign-in code, a transcript line, a tray choice).
TEST_F(EventsTest, PagesRelayTheirOwnEventsButNeverANativeOne) {
  using qbk::bridge::event_sender;
  for (const auto& row : qbk::bridge::event_catalogue()) {
    for (std::optional<std::string_view> target : {std::optional<std::string_view>{}, std::optional<std::string_view>{"main"}}) {
      got.clear();
      auto sent = qbk::bridge::relay_page_event(row.name, {{"code", "chosen-by-the-page"}}, target);
      if (row.sender == event_sender::native) {
        ASSERT_FALSE(sent) << row.name;
        EXPECT_EQ(sent.error().message, "The event " + std::string(row.name) + " is sent by Quillbrook only");
        EXPECT_TRUE(got.empty()) << row.name;
      } else {
        ASSERT_TRUE(sent) << row.name;
        ASSERT_EQ(got.size(), 1u) << row.name;
        EXPECT_EQ(got[0].target, target ? std::optional<std::string>(*target) : std::nullopt) << row.name;
      }
    }
  }
  // Names the catalogue does not know are the pages' own; a bad name is refused as ever.
  got.clear();
  EXPECT_TRUE(qbk::bridge::relay_page_event("e2e-broadcast", 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, std::nullopt);
  EXPECT_FALSE(qbk::bridge::relay_page_event("has space", 1));
  // Only the exact catalogue name is the native side's.
  EXPECT_TRUE(qbk::bridge::relay_page_event("OAuth-Callback", 1));
}

}  // namespace
