/*
 * Checks the debug log from the text of one line up to the files it lands in. The LogFormat tests
 * call the pure functions for layout and length cap directly. The LogFile tests write through
 * log_line or open_log_file inside a temporary data home, then read debug.log and debug.prev.log
 * back to judge rotation, permissions and completeness. The logger keeps state for the whole
 * process, so that fixture resets it around each test, and a test that swaps the folder midway
 * must reset it again.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include <fmt/format.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "common/log_file.hpp"
#include "support/bounded_child.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A local wall-clock time, independent of the machine's zone.
system_clock::time_point local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A value of -1 makes mktime work out daylight saving from the zone's own rules. The 0 left by
  // tm{} would shift the result by an hour wherever daylight saving applies on that date.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

// getline drops the newline, so "a\nb\n" gives two entries with no empty one after them, and empty
// text gives none. A last piece without a newline still counts as a line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The home member is built before SetUp and destroyed after TearDown, so both resets run while the
// temporary home exists.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { qbk::common::reset_log_file_for_testing(); }
  void TearDown() override { qbk::common::reset_log_file_for_testing(); }
  qbk::test::scoped_data_home home;
};

}  // namespace

TEST(LogFormat, LocalTimeWithTruncatedMilliseconds) {
  struct row {
    system_clock::time_point t;
    std::string message;
    std::string want;
  };
  const auto base = local(2025, 1, 31, 8, 5, 9);
  // Fractions are cut, not rounded: 99900 microseconds are 99.9 ms and print as .099, and
  // 999999999 ns must not carry into second 10. An empty message keeps the blank after the
  // bracket, and a newline inside a message passes through unchanged.
  const row rows[] = {
      {base + milliseconds(42), "[config] hello", "[2025-01-31 08:05:09.042] [config] hello\n"},
      {base + microseconds(99900), "x", "[2025-01-31 08:05:09.099] x\n"},
      {base + nanoseconds(999'999'999), "x", "[2025-01-31 08:05:09.999] x\n"},
      {base, "", "[2025-01-31 08:05:09.000] \n"},
      {local(2026, 12, 17, 23, 59, 59), "a\nb", "[2026-12-17 23:59:59.000] a\nb\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(qbk::common::format_log_line(r.t, r.message), r.want);
}

TEST_F(LogFile, RotatesOnlyWhenLargerThanOneMebibyte) {
  struct row {
    const char* name;
    std::uintmax_t size;
    bool rotated;
  };
  const row rows[] = {{"exactly 1 MiB is kept", 1048576, false}, {"one byte more rotates", 1048577, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own folder, so the second never sees files left by the first.
    const fs::path dir = home.root() / r.name;
    fs::create_directories(dir);
    qbk::test::write_file(dir / "debug.log", std::string(r.size, 'a'));
    qbk::test::write_file(dir / "debug.prev.log", "older generation");
    {
      auto f = qbk::common::open_log_file(dir);
      ASSERT_TRUE(f.has_value());
      ASSERT_TRUE(f->write_all("new\n").has_value());
    }
    if (r.rotated) {
      EXPECT_EQ(fs::file_size(dir / "debug.prev.log"), r.size);
      EXPECT_EQ(qbk::test::read_file(dir / "debug.log"), "new\n");
    } else {
      // The 4 is the length of "new\n". The kept file ends at 1048580 bytes, over the limit,
      // because the size that counts here is the one found at opening.
      EXPECT_EQ(fs::file_size(dir / "debug.log"), r.size + 4);
      EXPECT_EQ(qbk::test::read_file(dir / "debug.prev.log"), "older generation");
    }
  }
}

TEST_F(LogFile, FirstLineCreatesTheFolderAndAPrivateFile) {
  // Without this precondition the test could not show that log_line itself creates the folder.
  ASSERT_FALSE(fs::exists(home.program_dir()));
  qbk::common::log_line("[config] first");
  const fs::path log = home.program_dir() / "debug.log";
  ASSERT_TRUE(fs::exists(log));
  const auto perms = fs::status(log).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_EQ(perms & fs::perms::owner_read, fs::perms::owner_read);
  const auto lines = lines_of(qbk::test::read_file(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[config\] first)")))
      << lines[0];
}

TEST_F(LogFile, RotatesWhileRunningOnceTheFileGrowsPastTheLimit) {
  fs::create_directories(home.program_dir());
  qbk::test::write_file(home.program_dir() / "debug.prev.log", "older generation");
  // 200 lines of about 8 KiB: past 1 MiB once during the run, not twice.
  const std::string body(8000, 'b');
  constexpr int k_lines = 200;
  // A line takes 26 bytes of timestamp, 8 of tag and number, 8000 of body and a newline, 8035 in
  // all. The 131st line therefore crosses 1 MiB, and the remaining 69 stay far below it.
  for (int i = 0; i < k_lines; ++i) qbk::common::log_line(fmt::format("[t] {:03} {}", i, body));
  const fs::path log = home.program_dir() / "debug.log", prev = home.program_dir() / "debug.prev.log";
  EXPECT_LE(fs::file_size(log), qbk::common::k_log_rotate_bytes);
  // The allowance of 9000 exceeds one line of 8035 bytes, so the line that crosses the limit may
  // still belong to the older file.
  EXPECT_LE(fs::file_size(prev), qbk::common::k_log_rotate_bytes + 9000);
  // Every line is in one of the two generations, in order.
  auto lines = lines_of(qbk::test::read_file(prev));
  const auto newer = lines_of(qbk::test::read_file(log));
  lines.insert(lines.end(), newer.begin(), newer.end());
  // The count catches both errors: without a rotation the planted "older generation" would make
  // 201 lines, and a second rotation would discard the earliest ones.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(k_lines));
  for (int i = 0; i < k_lines; ++i) EXPECT_NE(lines[i].find(fmt::format("[t] {:03} ", i)), std::string::npos) << i;
}

// No caller, a page above all, can put more than one capped line in the log
// per call; the cut never splits a character.
TEST(LogFormat, MessagesAreCappedAtACharacterBoundary) {
  using qbk::common::capped_log_message;
  constexpr std::size_t cap = qbk::common::k_log_message_max_bytes;
  struct row {
    const char* name;
    std::string message;
    std::string want;
  };
  const std::string euro = "\u20ac";  // three bytes
  // The cap applies to the message text alone, and the marker comes on top. In the last row the
  // text is cap + 3 bytes long and a cut at the cap would keep one byte of the euro sign, so the
  // cut moves back to cap - 1 and leaves 3 + 1 = 4 bytes.
  const row rows[] = {
      {"short text is kept", "hello", "hello"},
      {"exactly the cap is kept", std::string(cap, 'a'), std::string(cap, 'a')},
      {"one byte over is cut", std::string(cap + 1, 'a'), std::string(cap, 'a') + " [\u2026 1 more bytes]"},
      {"100 MB is cut to the cap", std::string(100'000'000, 'x'),
       std::string(cap, 'x') + " [\u2026 " + std::to_string(100'000'000 - cap) + " more bytes]"},
      {"a character across the cap is left whole", std::string(cap - 1, 'a') + euro + "z",
       std::string(cap - 1, 'a') + " [\u2026 4 more bytes]"},
  };
  for (const auto& r : rows) EXPECT_EQ(capped_log_message(r.message), r.want) << r.name;
}

TEST_F(LogFile, OneHugeMessageAddsOneCappedLine) {
  qbk::common::log_line("[frontend] " + std::string(20'000'000, 'x'));
  const auto size = fs::file_size(home.program_dir() / "debug.log");
  // Beyond the capped text come 26 bytes of timestamp, at most 26 of marker and a newline, 53
  // together, which the margin of 100 covers.
  EXPECT_LT(size, qbk::common::k_log_message_max_bytes + 100);
  EXPECT_EQ(lines_of(qbk::test::read_file(home.program_dir() / "debug.log")).size(), 1u);
}

// A link or pipe planted as debug.log is never written through (nor waited
// on); lines then go to standard error only.
TEST_F(LogFile, PlantedLinksAndPipesAreNotWrittenThrough) {
  struct row {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const fs::path target = home.root() / "target.txt";
  // Opening the second link with creation allowed would make new.txt appear, and opening the pipe
  // for writing would block for want of a reader.
  const row rows[] = {
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"a link to a missing file", [&](const fs::path& p) { fs::create_symlink(home.root() / "new.txt", p); }},
      {"a named pipe without a reader", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(home.program_dir());
    fs::create_directories(home.program_dir());
    qbk::test::write_file(target, "keep me\n");
    // The reset comes before planting, so the next log_line has to open debug.log afresh and meets
    // the planted entry.
    qbk::common::reset_log_file_for_testing();
    r.plant(home.program_dir() / "debug.log");
    // The time limit turns a blocked open into a failed row instead of a hung suite. The second
    // line checks that logging still returns after the first was turned away.
    EXPECT_EQ(qbk::test::run_bounded(5,
                                     [] {
                                       qbk::common::log_line("[t] one");
                                       qbk::common::log_line("[t] two");
                                       return true;
                                     }),
              "exit 0");
    EXPECT_EQ(qbk::test::read_file(target), "keep me\n");
    EXPECT_FALSE(fs::exists(home.root() / "new.txt"));
  }
}

TEST_F(LogFile, ConcurrentLinesArriveWholeAndMigrationLinesStayOffTheFile) {
  constexpr int k_threads = 8, k_lines = 200;
  const std::string body(300, 'z');
  std::vector<std::thread> threads;
  // Each thread copies t, since the loop goes on changing it. The 1600 lines of 332 bytes total
  // 531200, below the rotation limit, so debug.log alone must hold them all.
  for (int t = 0; t < k_threads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < k_lines; ++i) qbk::common::log_line("[t" + std::to_string(t) + "] " + body);
    });
  for (auto& th : threads) th.join();
  qbk::common::log_line("[migration] Migrating AppData from a to b");
  const auto lines = lines_of(qbk::test::read_file(home.program_dir() / "debug.log"));
  // The exact count also proves that the migration line, written after the joins, is absent.
  ASSERT_EQ(lines.size(), static_cast<size_t>(k_threads * k_lines));
  const std::regex whole(R"(\[[-0-9 :.]{23}\] \[t\d\] z{300})");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST_F(LogFile, WithoutAProgramFolderLinesStillReturn) {
  // Both guards are locals of the test body, so they end before TearDown runs and before home is
  // destroyed.
  qbk::test::scoped_env xdg("XDG_DATA_HOME", std::nullopt);
  qbk::test::scoped_env h("HOME", std::nullopt);
  qbk::common::log_line("[config] nowhere to go");
  qbk::common::log_line("[config] still nowhere");
  EXPECT_FALSE(fs::exists(home.program_dir()));
}
