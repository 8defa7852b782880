/*
 * Checks how the program's data folders are derived from XDG_DATA_HOME and HOME, and what the
 * callers get back when that fails. A table drives the lookup alone through pairs of values, and
 * two further tests use a scoped data home to create real folders and to block them with plain
 * files. Expected failures come back as results whose message text is compared, so rewording a
 * message breaks these tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/paths.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using qbk::test::scoped_env;

TEST(Paths, ProgramFolderFollowsTheEnvironmentAtEveryCall) {
  struct row {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> want;  // nullopt: the lookup fails
  };
  // Only an absolute path counts: "rel/data" and "" both fall through to HOME, and a relative
  // "home/u" is no fallback either, so that row fails.
  const row rows[] = {
      {"xdg absolute", "/srv/data", "/home/u", "/srv/data/Quillbrook"},
      {"xdg relative is ignored", "rel/data", "/home/u", "/home/u/.local/share/Quillbrook"},
      {"xdg empty is ignored", "", "/home/u", "/home/u/.local/share/Quillbrook"},
      {"xdg unset", std::nullopt, "/home/u", "/home/u/.local/share/Quillbrook"},
      {"xdg wins without home", "/srv/data", std::nullopt, "/srv/data/Quillbrook"},
      {"nothing usable", std::nullopt, std::nullopt, std::nullopt},
      {"relative home", "", "home/u", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Both variables are set anew inside the loop body, so a lookup that remembered its first
    // answer would fail from the second row on.
    scoped_env xdg("XDG_DATA_HOME", r.xdg);
    scoped_env home("HOME", r.home);
    auto got = qbk::common::app_data_dir();
    if (r.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, fs::path(*r.want));
      // The former folder is a sibling under the same base: /srv/data/Quillbrook gives
      // /srv/data/Tolvaring.
      auto former = qbk::common::former_app_data_dir();
      ASSERT_TRUE(former.has_value());
      EXPECT_EQ(*former, fs::path(*r.want).parent_path() / "Tolvaring");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, "Could not determine AppData directory");
      // With no base folder, both folder functions hand on the lookup's own message, without their
      // "could not create" prefixes.
      EXPECT_EQ(qbk::common::audio_dir().error().message, "Could not determine AppData directory");
      EXPECT_EQ(qbk::common::meetings_dir().error().message, "Could not determine AppData directory");
    }
  }
}

TEST(Paths, AudioAndMeetingsFoldersAreCreatedWithTheirParents) {
  qbk::test::scoped_data_home home;
  auto audio = qbk::common::audio_dir();
  ASSERT_TRUE(audio.has_value()) << audio.error().describe();
  EXPECT_EQ(*audio, home.program_dir() / "audio");
  EXPECT_TRUE(fs::is_directory(*audio));
  auto meetings = qbk::common::meetings_dir();
  ASSERT_TRUE(meetings.has_value()) << meetings.error().describe();
  EXPECT_EQ(*meetings, home.program_dir() / "meetings");
  EXPECT_TRUE(fs::is_directory(*meetings));
  // A second call on existing folders is no failure.
  EXPECT_TRUE(qbk::common::audio_dir().has_value());
  EXPECT_TRUE(qbk::common::meetings_dir().has_value());
}

TEST(Paths, AFileInTheWayFailsWithTheFolderText) {
  qbk::test::scoped_data_home home;
  // The program folder exists beforehand, so the plain files named like the two folders are what
  // creation trips over.
  fs::create_directories(home.program_dir());
  qbk::test::write_file(home.program_dir() / "audio", "x");
  qbk::test::write_file(home.program_dir() / "meetings", "x");
  auto audio = qbk::common::audio_dir();
  ASSERT_FALSE(audio.has_value());
  EXPECT_TRUE(audio.error().message.starts_with("Could not create audio dir: ")) << audio.error().message;
  // Longer than the bare prefix means that a cause follows it.
  EXPECT_GT(audio.error().message.size(), std::string("Could not create audio dir: ").size());
  auto meetings = qbk::common::meetings_dir();
  ASSERT_FALSE(meetings.has_value());
  EXPECT_TRUE(meetings.error().message.starts_with("Failed to create meetings directory: "))
      << meetings.error().message;
}
