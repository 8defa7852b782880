// Where the settings key lives: a real Secret Service (gnome-keyring on a
// private bus) when one answers, else the key file.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "common/log_file.hpp"
#include "config/secrets.hpp"
#include "support/child_process.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"

using namespace qbk::config;
namespace fs = std::filesystem;

namespace {

// Both tokens are non-empty, so a write has secrets to protect; the tests build the same value
// again to compare with what is read back.
Config signed_in() {
  Config c;
  c.saved_access_token = "access-token";
  c.google_calendar_refresh_token = "calendar-refresh";
  return c;
}

// Asks the bus daemon itself, which answers without starting the named service. gdbus prints
// "(true,)" or "(false,)", hence the substring search; a failed call counts as no owner.
bool name_has_owner(const std::string& name) {
  auto r = qbk::test::run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                                  std::chrono::seconds(5));
  return r.status == 0 && r.out.find("true") != std::string::npos;
}

class KeyBackend : public ::testing::Test {
 protected:
  // The key and the unreadable flag outlive a single test in this process, so they are reset here.
  // Mode 0700 is what XDG_RUNTIME_DIR is required to have.
  void SetUp() override {
    fs::permissions(runtime_.path(), fs::perms::owner_all);
    forget_secret_key_for_testing();
    qbk::common::reset_log_file_for_testing();
    set_secrets_unreadable(false);
  }
  void TearDown() override { forget_secret_key_for_testing(); }

  fs::path keys() const { return home_.program_dir() / "keys"; }

  // Order matters: runtime_env_ is initialised from runtime_, and is destroyed before it.
  qbk::test::scoped_data_home home_;
  qbk::test::temp_dir runtime_;
  qbk::test::scoped_env runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  qbk::test::scoped_env forced_{"QUILLBROOK_SECRET_BACKEND", std::nullopt};
};

TEST_F(KeyBackend, KeyGoesToTheSecretServiceWhenOneAnswers) {
  if (!fs::exists("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring is not installed";
  qbk::test::private_bus bus;
  // Must be set before the daemon is spawned, so that the child and the config code share the
  // private bus.
  qbk::test::scoped_env bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // Unlocking with a password on standard input creates the default keyring,
  // so nothing prompts.
  qbk::test::child_process keyring(
      {"sh", "-c", "printf qbk-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"});
  // Spawning returns before the daemon has claimed its name, so writing at once could fall back to
  // the key file.
  ASSERT_TRUE(qbk::test::wait_until([] { return name_has_owner("org.freedesktop.secrets"); }, std::chrono::seconds(10),
                                      std::chrono::milliseconds(100)))
      << "gnome-keyring did not start";

  ASSERT_TRUE(write_config(signed_in()).has_value());
  EXPECT_EQ(secret_key_backend(), "secret-service");
  EXPECT_FALSE(fs::exists(keys() / "settings.key"));
  EXPECT_EQ(qbk::test::read_file(keys() / "backend"), "secret-service");

  // A new process (no key in memory) reads the key back from the keyring.
  forget_secret_key_for_testing();
  // Equality needs the original key, as a fresh one could not decrypt the stored tokens.
  EXPECT_EQ(read_config(), signed_in());
  EXPECT_FALSE(secrets_unreadable());
}

TEST_F(KeyBackend, KeyFileWhenNoSecretServiceAnswers) {
  // Nothing creates this socket, so connecting fails.
  qbk::test::scoped_env bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_.path() / "no-bus").string());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_config(signed_in()).has_value());
  // Bounds the whole write, including the failed attempt to reach a service.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(secret_key_backend(), "file");
  // Raw key bytes: 32 is 256 bits, where hex text would take 64.
  EXPECT_EQ(fs::file_size(keys() / "settings.key"), 32u);
  forget_secret_key_for_testing();
  EXPECT_EQ(read_config(), signed_in());
}

}  // namespace
