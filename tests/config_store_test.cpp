// The settings store on a temporary program folder, with the key in a key
// file (no keyring in tests).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "common/log_file.hpp"
#include "config/secrets.hpp"
#include "config/store_testing.hpp"
#include "support/bounded_child.hpp"
#include "support/descriptors.hpp"

using namespace qbk::config;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto i = hay.find(needle); i != std::string::npos; i = hay.find(needle, i + 1)) ++n;
  return n;
}

const char* k_refusal = "Your saved sign-in could not be read, so nothing can be saved yet. Sign in again.";

class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qbk-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    ::setenv("QUILLBROOK_SECRET_BACKEND", "file", 1);
    reset();
  }
  void TearDown() override {
    reset();
    fs::remove_all(root_);
  }
  void reset() {
    set_secrets_unreadable(false);
    forget_secret_key_for_testing();
    qbk::common::reset_log_file_for_testing();
    set_config_write_hook_for_testing(nullptr);
    forget_missing_file_note_for_testing();
  }
  fs::path folder() const { return root_ / "Quillbrook"; }
  fs::path config_file() const { return folder() / "config.json"; }
  std::string log() const { return slurp(folder() / "debug.log"); }

  static Config signed_in() {
    Config c;
    c.last_email = "ana@example.org";
    c.saved_access_token = "access-token-1";
    c.saved_refresh_token = "refresh-token-1";
    c.google_calendar_access_token = "cal-access";
    c.google_calendar_refresh_token = "cal-refresh";
    c.google_calendar_expires_at = 1900000000;
    return c;
  }

  fs::path root_;
};

TEST_F(ConfigStore, FirstStartThenSaveProtectsSecrets) {
  EXPECT_EQ(read_config(), default_config());
  EXPECT_EQ(read_config(), default_config());
  EXPECT_FALSE(fs::exists(config_file())) << "a load never creates config.json";
  // Every command reads the settings; a first start is normal and noted once.
  EXPECT_EQ(count_of(log(), "[config] no settings file yet at " + config_file().string() + ", using defaults"), 1u);
  EXPECT_EQ(count_of(log(), "read failed"), 0u);

  ::umask(0);  // the store's modes must not depend on the caller's umask
  ASSERT_TRUE(write_config(signed_in()).has_value());
  ::umask(022);
  EXPECT_EQ(mode_of(config_file()), 0600u);
  EXPECT_EQ(mode_of(folder() / "keys"), 0700u);
  EXPECT_EQ(mode_of(folder() / "keys" / "settings.key"), 0600u);
  EXPECT_EQ(fs::file_size(folder() / "keys" / "settings.key"), 32u);
  EXPECT_EQ(secret_key_backend(), "file");

  const std::string text = slurp(config_file());
  EXPECT_EQ(text.find("access-token-1"), std::string::npos);
  EXPECT_EQ(text.find("cal-refresh"), std::string::npos);
  EXPECT_NE(text.find("\"saved_access_token\": \"dpapi:"), std::string::npos);
  EXPECT_NE(text.find("\"last_email\": \"ana@example.org\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  EXPECT_EQ(read_config(), signed_in());
  // A fresh nonce per value: saving the same record twice gives other bytes.
  ASSERT_TRUE(write_config(signed_in()).has_value());
  EXPECT_NE(slurp(config_file()), text);
  // Empty secrets stay empty strings.
  ASSERT_TRUE(write_config(default_config()).has_value());
  EXPECT_NE(slurp(config_file()).find("\"saved_access_token\": \"\","), std::string::npos);
  // No temporary file is left after a good save.
  for (const auto& e : fs::directory_iterator(folder())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(ConfigStore, PlainSecretIsMigratedOnce) {
  fs::create_directories(folder());
  Config plain = signed_in();
  plain.google_calendar_access_token = "dpapi";  // no colon: still a plain value
  spit(config_file(), write_config_pretty(plain));

  EXPECT_EQ(read_config(), plain);
  const std::string migrated = slurp(config_file());
  EXPECT_EQ(migrated.find("access-token-1"), std::string::npos);
  EXPECT_EQ(count_of(migrated, "\"dpapi:"), 4u);
  EXPECT_FALSE(secrets_unreadable());

  EXPECT_EQ(read_config(), plain);
  EXPECT_EQ(slurp(config_file()), migrated) << "a second load must not rewrite";
}

TEST_F(ConfigStore, UnreadableSecretBlanksAllFourAndRefusesSaves) {
  ASSERT_TRUE(write_config(signed_in()).has_value());
  // The key is gone (another machine, a wiped keyring): nothing can be decoded.
  forget_secret_key_for_testing();
  fs::remove(folder() / "keys" / "settings.key");
  const std::string before = slurp(config_file());

  Config got = read_config();
  EXPECT_TRUE(secrets_unreadable());
  EXPECT_EQ(got.saved_access_token, "");
  EXPECT_EQ(got.google_calendar_refresh_token, "");
  EXPECT_EQ(got.google_calendar_expires_at, 0);
  EXPECT_EQ(got.last_email, "ana@example.org");
  read_config();
  EXPECT_EQ(count_of(log(), "[config] saved session unavailable: DPAPI unprotect failed: "), 1u);

  auto refused = write_config(got);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, k_refusal);
  auto refused_update = update_config([](Config& c) { c.stealth_mode = true; });
  ASSERT_FALSE(refused_update.has_value());
  EXPECT_EQ(refused_update.error().message, k_refusal);
  EXPECT_EQ(slurp(config_file()), before) << "the file is preserved";

  // Signing in again clears the state and replaces the unreadable values.
  EXPECT_TRUE(clear_secrets_unreadable());
  got.saved_access_token = "new";
  ASSERT_TRUE(write_config(got).has_value());
  EXPECT_EQ(read_config().saved_access_token, "new");
  EXPECT_FALSE(secrets_unreadable());
}

TEST_F(ConfigStore, UndecodableStoredForms) {
  struct row {
    std::string stored, message;
  };
  const std::vector<row> rows = {
      {"keychain:abc", "Missing encrypted secret prefix"},
      {"dpapi:AAA", "Invalid encrypted secret payload: invalid length 3"},
      {"dpapi:AB==", "Invalid encrypted secret payload: invalid last symbol, offset 1"},
      {"dpapi:A=AA", "Invalid encrypted secret payload: invalid byte 61, offset 1"},
      {"dpapi:AAAA AAA", "Invalid encrypted secret payload: invalid byte 32, offset 4"},
      {"dpapi:AAAA", "DPAPI unprotect failed: the protected value is too short"},
  };
  for (const auto& r : rows) {
    auto got = decrypt_secret(r.stored);
    ASSERT_FALSE(got.has_value()) << r.stored;
    EXPECT_EQ(got.error().message, r.message) << r.stored;
  }
  // A value protected under another key.
  auto other = encrypt_secret("x");
  ASSERT_TRUE(other.has_value());
  forget_secret_key_for_testing();
  fs::remove(folder() / "keys" / "settings.key");
  ASSERT_TRUE(encrypt_secret("y").has_value());  // makes a new key
  auto got = decrypt_secret(*other);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message.rfind("DPAPI unprotect failed: ", 0), 0u);
  // Plain and empty forms.
  EXPECT_EQ(decrypt_secret("")->was_protected, false);
  EXPECT_EQ(decrypt_secret("plain")->plain, "plain");
  EXPECT_EQ(encrypt_secret("").value(), "");
}

TEST_F(ConfigStore, UnreadableFileIsKeptAsideNotOverwritten) {
  struct row {
    std::string name, content;
  };
  for (const auto& r : std::vector<row>{{"not json", "{\"hotkey\": "},
                                        {"not UTF-8", std::string("{\"hotkey\":\"\xff\"}")},
                                        {"wrong record", R"({"hotkey":"F8"})"}}) {
    SCOPED_TRACE(r.name);
    fs::remove_all(folder());
    qbk::common::reset_log_file_for_testing();
    fs::create_directories(folder());
    spit(config_file(), r.content);

    EXPECT_EQ(read_config(), default_config());
    EXPECT_FALSE(fs::exists(config_file()));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(folder())) {
      if (e.path().filename().string().starts_with("config.corrupt-")) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].extension(), ".json");
    EXPECT_EQ(slurp(kept[0]), r.content);
    EXPECT_NE(log().find("[config] kept the damaged settings file as config.corrupt-"), std::string::npos);

    // The next change starts a new file; the kept one stays.
    ASSERT_TRUE(update_config([](Config& c) { c.hotkey = "F9"; }).has_value());
    EXPECT_EQ(read_config().hotkey, "F9");
    EXPECT_EQ(slurp(kept[0]), r.content);
  }
}

// A config.json that is there but cannot be read (no descriptor left, a
// pipe, device, link or folder in its place, a file over the size cap) may
// hold the user's whole settings, history and session: it stays where it is,
// every change fails with a clear text, and nothing is saved over it. Each
// row runs in a child with a time limit (a pipe must not be waited on, a
// device not read without end).
TEST_F(ConfigStore, AFileThatCannotBeReadIsLeftInPlaceAndNotSavedOver) {
  struct row {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string reason;
    bool exhaust_descriptors = false;
  };
  const fs::path elsewhere = root_ / "elsewhere.json";
  const std::vector<row> rows = {
      {"no descriptor left", [](const fs::path&) {}, "Too many open files", true},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file (a link)"},
      {"a link to a valid settings file",
       [&](const fs::path& p) {
         spit(elsewhere, write_config_pretty(Config{}));
         fs::create_symlink(elsewhere, p);
       },
       "not a regular file (a link)"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"a file over 64 MiB",
       [](const fs::path& p) {
         spit(p, "{}");
         fs::resize_file(p, 64u * 1024 * 1024 + 1);  // sparse: costs no disk
       },
       "file too large"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(folder());
    qbk::common::reset_log_file_for_testing();
    ASSERT_TRUE(write_config(signed_in()).has_value());
    if (!r.exhaust_descriptors) {
      fs::remove(config_file());
      r.plant(config_file());
    }
    const auto before = fs::symlink_status(config_file()).type();
    const bool small_file = before == fs::file_type::regular && fs::file_size(config_file()) < 65536;
    const std::string bytes = small_file ? slurp(config_file()) : "";
    forget_secret_key_for_testing();  // the key file must be read again too

    const std::string expected =
        "Your settings could not be read (" + r.reason + "), so nothing was changed. Please try again.";
    EXPECT_EQ(qbk::test::run_bounded(10, [&] {
                std::optional<qbk::test::descriptor_exhaustion> exhausted;
                if (r.exhaust_descriptors) {
                  exhausted.emplace();
                  if (exhausted->taken() == 0) return false;
                }
                bool ok = true;
                auto check = [&](bool good, const char* what) {
                  if (!good) std::fprintf(stderr, "%s: %s\n", r.name.c_str(), what);
                  ok = ok && good;
                };
                auto loaded = try_read_config();
                check(!loaded && loaded.error().message == expected, "the load fails with the clear text");
                auto changed = update_config([](Config& c) { c.hotkey = "F9"; });
                check(!changed && changed.error().message == expected, "a change fails with the clear text");
                check(read_config() == default_config(), "a plain reader gets the defaults");
                check(!write_config(default_config()).has_value(), "a save after that load is refused");
                if (exhausted) {
                  // The descriptors come back: the file was good all along.
                  exhausted->release();
                  check(read_config() == signed_in(), "the settings read once descriptors are back");
                }
                return ok;
              }),
              "exit 0");

    EXPECT_EQ(fs::symlink_status(config_file()).type(), before) << "left where it was";
    if (small_file) {
      EXPECT_EQ(slurp(config_file()), bytes);
    }
    for (const auto& e : fs::directory_iterator(folder())) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("config.corrupt-")) << name;
      EXPECT_NE(e.path().extension(), ".tmp") << name;
    }
  }
  EXPECT_EQ(slurp(elsewhere), write_config_pretty(Config{})) << "a link's target is never touched";
}

// The start gives a read that failed for a passing reason a moment: here the
// descriptors come back while it waits.
// A save whose file a load could not read back (over the 64 MiB a load
// reads) is refused: the file stays as it was and every later read, also the
// start's, still loads it.
TEST_F(ConfigStore, ASaveLargerThanALoadReadsIsRefused) {
  Config small = signed_in();
  small.hotkey = "F7";
  ASSERT_TRUE(write_config(small).has_value());
  const std::string before = slurp(config_file());

  // Written whole by a page's save or by many entries: 17 texts of 4 MiB.
  auto grown = update_config([](Config& c) {
    for (int i = 0; i < 17; ++i) {
      HistoryEntry e;
      e.time = "2026-03-01T09:15:42+00:00";
      e.display_time = "9:15 AM, Mar 1";
      e.text.assign(4 * 1024 * 1024, 'w');
      c.history.push_back(std::move(e));
    }
  });
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error().message,
            "Your settings would grow past 64 MiB, more than can be read back, so nothing was saved.");
  EXPECT_EQ(slurp(config_file()), before);
  for (const auto& e : fs::directory_iterator(folder())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  EXPECT_NE(log().find("[config] refused to save "), std::string::npos);

  auto again = read_config_at_start();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->hotkey, "F7");
  EXPECT_TRUE(again->history.empty());
  EXPECT_TRUE(update_config([](Config& c) { c.hotkey = "F9"; }).has_value());
  EXPECT_EQ(read_config().hotkey, "F9");
}

TEST_F(ConfigStore, TheStartWaitsOutAPassingReadFailure) {
  ASSERT_TRUE(write_config(signed_in()).has_value());
  forget_secret_key_for_testing();
  EXPECT_EQ(qbk::test::run_bounded(10, [&] {
              qbk::test::descriptor_exhaustion exhausted(64, std::chrono::milliseconds(700));
              if (exhausted.taken() == 0 || try_read_config().has_value()) return false;
              auto loaded = read_config_at_start();
              return loaded.has_value() && *loaded == signed_in();
            }),
            "exit 0");
}

TEST_F(ConfigStore, ConcurrentUpdatesLoseNothing) {
  ASSERT_TRUE(write_config(signed_in()).has_value());
  constexpr int threads = 6, each = 10;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t] {
      for (int i = 0; i < each; ++i) {
        auto r = update_config([&](Config& c) {
          HistoryEntry e;
          e.text = std::to_string(t) + ":" + std::to_string(i);
          c.history.push_back(e);
        });
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(read_config().history.size(), static_cast<std::size_t>(threads * each));
}

// A child process saves a new record and dies at one step of the save; the
// parent then finds either the old or the new config.json, whole.
TEST_F(ConfigStore, CrashAtAnyStepLeavesOldOrNewFile) {
  using qbk::common::write_step;
  Config old_config = signed_in();
  old_config.history.emplace_back();
  old_config.history[0].text = std::string(20000, 'o');  // large enough for a real partial write
  Config new_config = old_config;
  new_config.hotkey = "F10";
  new_config.history[0].text = std::string(30000, 'n');

  static write_step crash_at;
  const write_step steps[] = {write_step::temp_created, write_step::temp_half_written, write_step::temp_written,
                              write_step::temp_synced,  write_step::renamed,           write_step::folder_synced};
  for (write_step step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    ASSERT_TRUE(write_config(old_config).has_value());
    crash_at = step;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      set_config_write_hook_for_testing([](write_step s) {
        if (s == crash_at) ::_exit(42);
      });
      (void)write_config(new_config);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);

    auto on_disk = deserialize_config(slurp(config_file()));
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error().message;
    const bool renamed = step == write_step::renamed || step == write_step::folder_synced;
    EXPECT_EQ(on_disk->hotkey, renamed ? "F10" : "F8");
    EXPECT_EQ(read_config(), renamed ? new_config : old_config);
    EXPECT_EQ(mode_of(config_file()), 0600u);
    // What the dead child left is swept by the next start.
    ASSERT_TRUE(read_config_at_start().has_value());
    for (const auto& e : fs::directory_iterator(folder())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

// A save that fails leaves no temporary file behind, however often it is
// tried: at the rename (a folder in the way) or while writing (the file size
// limit stands in for a full disk).
TEST_F(ConfigStore, FailedSavesLeaveNoTemporaryFile) {
  auto temps = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder())) n += e.path().extension() == ".tmp" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(write_config(signed_in()).has_value());
  const std::string saved = slurp(config_file());
  Config big = signed_in();
  big.last_job_description = std::string(64 * 1024, 'j');

  // The write: more than the file size limit lets a file hold.
  EXPECT_EQ(qbk::test::run_bounded(10, [&] {
              ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
              const rlimit small{16 * 1024, 16 * 1024};
              if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return false;
              for (int i = 0; i < 5; ++i) {
                auto r = write_config(big);
                if (r || r.error().message != "Failed to write config: File too large") return false;
              }
              return true;
            }),
            "exit 0");
  EXPECT_EQ(temps(), 0u);
  EXPECT_EQ(slurp(config_file()), saved);

  // The rename: a folder that is not empty now stands where config.json was.
  ASSERT_EQ(read_config(), signed_in());
  fs::remove(config_file());
  fs::create_directories(config_file() / "inside");
  for (int i = 0; i < 5; ++i) {
    auto r = write_config(signed_in());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Failed to write config: Is a directory");
  }
  EXPECT_EQ(temps(), 0u);
  EXPECT_TRUE(fs::exists(config_file() / "inside"));
}

// The start removes what crashed saves left: regular files under the
// temporary name of a save, nothing else.
TEST_F(ConfigStore, TheStartRemovesOnlyTemporaryFilesOfSaves) {
  ASSERT_TRUE(write_config(signed_in()).has_value());
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::vector<std::string> stale = {"config." + id + ".tmp", "config.7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp"};
  for (const auto& name : stale) spit(folder() / name, name.size() % 2 ? "{\"hot" : "");
  const fs::path outside = root_ / "outside.tmp";
  spit(outside, "keep");
  const std::vector<std::string> kept = {"config.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp",  // not our spelling
                                         "config.0f8fad5b.tmp",
                                         "config." + id + ".tmp.json",
                                         "." + id + ".tmp",
                                         "other.tmp"};
  for (const auto& name : kept) spit(folder() / name, "x");
  fs::create_directory(folder() / ("config.e4eaaaf2-d142-41e6-9c13-d8f7c5d46e3f.tmp"));
  fs::create_symlink(outside, folder() / ("config.16fd2706-8baf-433b-82eb-8c7fada847da.tmp"));

  auto loaded = read_config_at_start();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, signed_in());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder() / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder() / ("config.e4eaaaf2-d142-41e6-9c13-d8f7c5d46e3f.tmp")));
  EXPECT_TRUE(fs::is_symlink(folder() / ("config.16fd2706-8baf-433b-82eb-8c7fada847da.tmp")));
  EXPECT_EQ(slurp(outside), "keep");
  EXPECT_NE(log().find("[config] removed 2 temporary file(s) of unfinished saves"), std::string::npos);
}

TEST_F(ConfigStore, KeyFolderIsTightenedAndLinksAreRefused) {
  fs::create_directories(folder() / "keys");
  fs::permissions(folder() / "keys", fs::perms(0755));
  ASSERT_TRUE(write_config(signed_in()).has_value());
  EXPECT_EQ(mode_of(folder() / "keys"), 0700u);

  // A key file replaced by a link is not followed: the secrets become unreadable.
  forget_secret_key_for_testing();
  fs::rename(folder() / "keys" / "settings.key", root_ / "elsewhere.key");
  fs::create_symlink(root_ / "elsewhere.key", folder() / "keys" / "settings.key");
  EXPECT_EQ(read_config().saved_access_token, "");
  EXPECT_TRUE(secrets_unreadable());

  // Nor is a pipe in its place waited on.
  set_secrets_unreadable(false);
  forget_secret_key_for_testing();
  fs::remove(folder() / "keys" / "settings.key");
  ASSERT_EQ(::mkfifo((folder() / "keys" / "settings.key").c_str(), 0600), 0);
  EXPECT_EQ(qbk::test::run_bounded(5, [] { return read_config().saved_access_token.empty() && secrets_unreadable(); }),
            "exit 0");
}

}  // namespace
