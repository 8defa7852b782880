/*
 * Exercises the one-time copy of a former data folder into the program folder, and the age-based
 * deletion of old recordings, on real files in temporary folders. The migration tests build an old
 * tree, run the migration with stderr captured, and compare log text and folder listings. The
 * purge tests set file times by hand and check which files survive. Links matter in both halves:
 * they are copied or left as links, and what they point to must stay untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include "config/app_data.hpp"
#include "common/paths.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using qbk::test::read_file;
using qbk::test::write_file;

namespace {

// Every entry under `root` as "relative path" (+ "@" for links, "/" for folders).
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // By default the iterator does not descend into linked folders, so a link to a folder gives one
  // entry and none for its content.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be listed with "/".
    if (it->is_symlink())
      rel += "@";
    else if (it->is_directory())
      rel += "/";
    out.insert(rel);
  }
  return out;
}

class Migration : public ::testing::Test {
 protected:
  // Only names the path. Each test creates the folder itself, which lets one test run with no old
  // folder at all.
  fs::path old_dir() const { return home.data_home() / "Tolvaring"; }
  std::string migrate() {
    testing::internal::CaptureStderr();
    qbk::config::migrate_app_data();
    return testing::internal::GetCapturedStderr();
  }
  qbk::test::scoped_data_home home;
};

}  // namespace

TEST_F(Migration, CopiesTheWholeTreeOnceAndLeavesTheOldFolder) {
  fs::create_directories(old_dir() / "meetings" / "deep");
  fs::create_directories(old_dir() / "audio");
  write_file(old_dir() / "config.json", R"({"hotkey":"F8"})");
  write_file(old_dir() / "meetings" / "index.json", "[]");
  write_file(old_dir() / "meetings" / "deep" / "x.md", "# x\n");
  // Taken before the migration and compared twice: with the copy, and with the old folder to show
  // that it did not change.
  const auto before = tree(old_dir());

  const std::string err = migrate();
  EXPECT_EQ(err, "[migration] Migrating AppData from " + old_dir().string() + " to " + home.program_dir().string() +
                     "\n[migration] AppData migration complete (old dir left intact)\n");
  EXPECT_EQ(tree(home.program_dir()), before);
  EXPECT_EQ(read_file(home.program_dir() / "meetings" / "deep" / "x.md"), "# x\n");
  EXPECT_EQ(tree(old_dir()), before);

  // The program folder now exists: a second start copies nothing, even new files.
  write_file(old_dir() / "late.txt", "late");
  // Empty output means the migration stopped before its first log line, not just that it found
  // nothing to copy.
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(fs::exists(home.program_dir() / "late.txt"));
}

TEST_F(Migration, AnExistingProgramFolderIsNeverMergedInto) {
  fs::create_directories(old_dir());
  write_file(old_dir() / "config.json", "{}");
  // Even an empty program folder counts as existing and blocks the copy.
  fs::create_directories(home.program_dir());
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(fs::is_empty(home.program_dir()));
}

TEST_F(Migration, NoFormerFolderDoesNothing) {
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(fs::exists(home.program_dir()));
}

TEST_F(Migration, LinksAreCopiedAsLinksAndNeverFollowedOut) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside / "private");
  write_file(outside / "private" / "secret.txt", "secret");
  fs::create_directories(old_dir());
  write_file(old_dir() / "config.json", "{}");
  fs::create_directory_symlink(outside / "private", old_dir() / "linked_dir");
  fs::create_symlink(outside / "private" / "secret.txt", old_dir() / "linked_file");
  fs::create_symlink("config.json", old_dir() / "relative_link");
  ASSERT_EQ(::mkfifo((old_dir() / "pipe").c_str(), 0600), 0);  // would block a reader forever

  migrate();
  // "pipe" is absent from the expected set: an entry that is neither file, folder nor link is
  // skipped without failing the rest.
  EXPECT_EQ(tree(home.program_dir()), (std::set<std::string>{"config.json", "linked_dir@", "linked_file@", "relative_link@"}));
  EXPECT_EQ(fs::read_symlink(home.program_dir() / "linked_dir"), outside / "private");
  // The target text is kept as written, so the relative link now resolves to the copied
  // config.json in the new folder.
  EXPECT_EQ(fs::read_symlink(home.program_dir() / "relative_link"), "config.json");
}

TEST_F(Migration, AFailedCopyReportsThePathAndRemovesTheHalfCopy) {
  // The new folder name is one byte longer than the old one, so a path of
  // the maximum length under the old folder cannot be created under the new
  // one. This fails as root too, where permission tricks do not.
  fs::create_directories(old_dir());
  // Directory order is not fixed, so this file may or may not be copied before the failure; the
  // checks below hold either way.
  write_file(old_dir() / "a_first.txt", "copied before the failure");
  fs::path deep = old_dir();
  while (deep.string().size() + 201 <= 4095) deep /= std::string(200, 'd');
  // Fills the path to exactly 4095 bytes, the longest Linux takes with its terminating null. From
  // a length of 4000, the separator and 94 letters give 4000 + 1 + 94 = 4095.
  deep /= std::string(4095 - deep.string().size() - 1, 'e');
  ASSERT_EQ(deep.string().size(), 4095u);
  fs::create_directories(deep);

  const std::string err = migrate();
  EXPECT_NE(err.find("[migration] ERROR copying AppData: Failed to create directory " + home.program_dir().string()),
            std::string::npos)
      << err;
  EXPECT_TRUE(err.ends_with(": File name too long\n")) << err;
  // A half copy left here would block every later attempt, since an existing program folder is
  // never merged into.
  EXPECT_FALSE(fs::exists(home.program_dir()));
  EXPECT_TRUE(fs::exists(old_dir() / "a_first.txt"));
}

TEST(CopyDirAll, FailureTexts) {
  qbk::test::temp_dir tmp;
  write_file(tmp.path() / "file", "x");
  auto r = qbk::config::copy_dir_all(tmp.path() / "missing", tmp.path() / "out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Failed to read directory " + (tmp.path() / "missing").string() + ": No such file or directory");
  // The source is readable this time, so the failure comes from the destination, whose parent is a
  // regular file.
  r = qbk::config::copy_dir_all(tmp.path(), tmp.path() / "file" / "sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Failed to create directory " + (tmp.path() / "file" / "sub").string() +
                                   ": Not a directory");
}

namespace {

struct PurgeCase {
  const char* name;
  std::uint32_t days;
  std::chrono::nanoseconds age;  // negative: in the future
  bool deleted;
};

}  // namespace

TEST(Purge, DeletesOnlyFilesStrictlyOlderThanTheLimit) {
  using namespace std::chrono;
  // Seven days are 7 * 86400 = 604800 seconds, and the half-second row fails if ages are cut to
  // whole seconds. UINT32_MAX days are about 3.7e23 nanoseconds, far beyond the 9.2e18 a signed
  // 64-bit count holds, so a limit computed that way would wrap.
  const PurgeCase rows[] = {
      {"exactly seven days is kept", 7, seconds(604800), false},
      {"half a second more is deleted", 7, seconds(604800) + milliseconds(500), true},
      {"one nanosecond more is deleted", 7, seconds(604800) + nanoseconds(1), true},
      {"zero days deletes anything in the past", 0, nanoseconds(1), true},
      {"zero days keeps a file written now", 0, nanoseconds(0), false},
      {"future times are kept", 0, -hours(1), false},
      {"the largest period does not overflow", UINT32_MAX, hours(24 * 365 * 20), false},
  };
  qbk::test::temp_dir tmp;
  // One reading serves both the file times and the purge. If the purge read the clock itself, the
  // file of age zero would already be in the past and be deleted.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& r : rows) {
    const fs::path f = tmp.path() / (std::string(r.name) + ".wav");
    write_file(f, "RIFF");
    // A negative age moves the time forward: minus one hour gives now plus one hour.
    fs::last_write_time(f, now - r.age);
    qbk::config::purge_audio_folder(tmp.path(), r.days, now);
    EXPECT_EQ(!fs::exists(f), r.deleted) << r.name;
    fs::remove(f);
  }
}

TEST(Purge, LeavesFoldersLinksAndTheirContentAlone) {
  qbk::test::scoped_data_home home;
  auto audio = qbk::common::audio_dir();
  ASSERT_TRUE(audio.has_value());
  const fs::path outside = home.root() / "outside.wav";
  write_file(outside, "keep me");
  write_file(*audio / "old.wav", "x");
  write_file(*audio / "notes.txt", "x");  // not a recording of ours
  fs::create_directories(*audio / "sub");
  write_file(*audio / "sub" / "old.wav", "x");
  fs::create_symlink(outside, *audio / "link.wav");
  fs::create_symlink(*audio / "gone.wav", *audio / "dangling.wav");
  const auto ancient = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  // Runs after all the content is in place, because creating a file in "sub" would renew that
  // folder's time. The links are left out: last_write_time follows them, and would throw on the
  // dangling one.
  for (const char* n : {"old.wav", "notes.txt", "sub", "sub/old.wav"}) fs::last_write_time(*audio / n, ancient);
  // Makes the target of link.wav old enough to purge, so judging the link by its target's age
  // would remove it.
  fs::last_write_time(outside, ancient);

  qbk::config::purge_old_audio(30);
  EXPECT_FALSE(fs::exists(*audio / "old.wav"));
  EXPECT_TRUE(fs::exists(*audio / "notes.txt"));
  EXPECT_TRUE(fs::exists(*audio / "sub" / "old.wav"));
  EXPECT_TRUE(fs::is_symlink(*audio / "link.wav"));
  // is_symlink looks at the link itself; exists() would be false here even with the link still in
  // place.
  EXPECT_TRUE(fs::is_symlink(*audio / "dangling.wav"));
  EXPECT_EQ(read_file(outside), "keep me");
}

// audio/ replaced by a link to another folder: the purge must not clean that
// folder, whatever its files are called or how old they are.
TEST(Purge, AnAudioFolderThatIsALinkIsNotFollowed) {
  qbk::test::scoped_data_home home;
  const fs::path other = home.root() / "someone-elses";
  fs::create_directories(other);
  fs::create_directories(home.program_dir());
  fs::create_directory_symlink(other, home.program_dir() / "audio");
  const auto ancient = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const char* n : {"old.wav", "old.txt"}) {
    write_file(other / n, "keep me");
    fs::last_write_time(other / n, ancient);
  }
  qbk::config::purge_old_audio(1);
  // Hands the link over directly, so the refusal must also hold for a caller that passes its own
  // path.
  qbk::config::purge_audio_folder(home.program_dir() / "audio", 1, fs::file_time_type::clock::now());
  EXPECT_EQ(read_file(other / "old.wav"), "keep me");
  EXPECT_EQ(read_file(other / "old.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(home.program_dir() / "audio"));
}

TEST(Purge, CreatesTheAudioFolderAndToleratesNoProgramFolder) {
  qbk::test::scoped_data_home home;
  qbk::config::purge_old_audio(7);
  EXPECT_TRUE(fs::is_directory(home.program_dir() / "audio"));
  // Both variables have to go, since the XDG rules fall back to .local/share under HOME when
  // XDG_DATA_HOME is unset.
  qbk::test::scoped_env xdg("XDG_DATA_HOME", std::nullopt);
  qbk::test::scoped_env h("HOME", std::nullopt);
  qbk::config::purge_old_audio(7);  // nothing to do, and no crash
}
