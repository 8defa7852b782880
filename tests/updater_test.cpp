// The updater against an independent signer (Debian's minisign tool with a
// throw-away key), a loopback release server and the update service's
// stand-in (tools/standin/updates.mjs).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "activity/update_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"
#include "support/standin_process.hpp"
#include "support/wait.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
namespace up = qbk::updater;
using qbk::test::temp_dir;

namespace {

// A file that is missing or cannot be opened gives an empty string, not an error, so a failed
// signing shows up as an empty signature.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, std::string_view text) {
  // The stream is closed when the function returns, so a command or check started afterwards sees
  // the complete file.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a shell command and returns what it wrote to standard output. The exit status is dropped,
// and a command that could not be started gives an empty string, so callers have to judge success
// by the text or by the files left behind.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// The text stands between single quotes in the shell command, so it must not contain one. printf
// '%s' adds no newline that would be encoded too, and -w0 keeps the result on one line.
std::string base64(std::string_view text) { return run("printf '%s' '" + std::string(text) + "' | base64 -w0"); }

// A throw-away key pair made by the minisign tool; signs files with it.
struct signer {
  temp_dir dir;
  // Members are initialised in the order they are declared, so dir has to come before the two
  // paths built from it.
  fs::path pub = dir.path() / "key.pub", sec = dir.path() / "key.sec";
  // -W makes a key without a password, so neither this call nor a later signing stops to ask for
  // one.
  signer() { run("minisign -G -W -f -p " + pub.string() + " -s " + sec.string() + " >/dev/null 2>&1"); }
  std::string public_key_setting() const { return base64(read_all(pub)); }
  // The signature file's text.
  std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "quillbrook 9.9.9") const {
    auto sig = file.string() + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec.string() + " -t '" + comment + "' -x " + sig +
        " -m " + file.string() + " >/dev/null 2>&1");
    return read_all(sig);
  }
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(UpdaterSignature, MinisignToolSignaturesVerifyAndForgeriesDoNot) {
  // run hides a command that was not found, so without this check a missing tool would appear
  // later as puzzling failures about empty keys.
  ASSERT_FALSE(run("command -v minisign").empty()) << "the minisign package is needed";
  signer good, other;
  temp_dir work;
  const fs::path file = work.path() / "artifact";
  // 13 + 5000 = 5013 bytes, so the cut at 4000 further down really shortens the content, and byte
  // 100 falls among the x's.
  const std::string content = "release body\n" + std::string(5000, 'x');
  write_all(file, content);
  auto key = up::parse_public_key_setting(good.public_key_setting());
  ASSERT_TRUE(key) << key.error().message;

  const std::string prehashed = good.sign(file);
  const std::string legacy = good.sign(file, true);
  const std::string foreign = other.sign(file);
  ASSERT_NE(prehashed.find("untrusted comment"), std::string::npos);

  // The trusted comment changed after signing: its own signature no longer holds.
  std::string tampered = prehashed;
  // The 33 characters are the 17 of "trusted comment: " and the 16 of "quillbrook 9.9.9".
  // Searching with the version included skips the first line, whose "untrusted comment" also
  // contains "trusted comment". The replacement has the same length, so the rest of the signature
  // text is unchanged.
  tampered.replace(tampered.find("trusted comment: quillbrook 9.9.9"), 33, "trusted comment: quillbrook 9.9.8");

  std::string bad_byte = content;
  // Flips the lowest bit, turning an x into a y; the length stays the same, so only the signature
  // can reveal it.
  bad_byte[100] ^= 1;

  struct row {
    const char* name;
    std::string signature;
    std::string data;
    bool ok;
    const char* failure;
  } rows[] = {
      {"pre-hashed", prehashed, content, true, ""},
      {"pre-hashed, as Base64", base64(prehashed), content, true, ""},
      {"legacy", legacy, content, true, ""},
      {"pre-hashed, one byte changed", prehashed, bad_byte, false, "does not match"},
      {"legacy, one byte changed", legacy, bad_byte, false, "does not match"},
      {"truncated download", prehashed, content.substr(0, 4000), false, "does not match"},
      {"another key", foreign, content, false, "signed with key"},
      {"trusted comment changed", tampered, content, false, "trusted comment"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto sig = up::parse_signature(r.signature);
    // The forged rows must parse as well: they are well-formed signatures, and refusing them is
    // the work of verify and verify_file.
    ASSERT_TRUE(sig) << sig.error().message;
    auto data = bytes_of(r.data);
    auto in_memory = up::verify(*key, *sig, data);
    write_all(work.path() / "check", r.data);
    // The same bytes are checked from memory and from disk, and both ways must agree on the
    // verdict and on the reason for it.
    auto on_disk = up::verify_file(*key, *sig, work.path() / "check");
    EXPECT_EQ(bool(in_memory), r.ok);
    EXPECT_EQ(bool(on_disk), r.ok);
    if (!r.ok) {
      EXPECT_NE(in_memory.error().message.find(r.failure), std::string::npos) << in_memory.error().message;
      EXPECT_NE(on_disk.error().message.find(r.failure), std::string::npos) << on_disk.error().message;
    }
  }
  EXPECT_FALSE(up::parse_signature("not a signature"));
  // AAAA is valid Base64 but gives three bytes, far too few for a minisign public key, so this is
  // refused for its length and not for its encoding.
  EXPECT_FALSE(up::parse_public_key_setting(base64("untrusted comment: x\nAAAA\n")));
}

TEST(UpdaterManifest, PlaceholdersAreReplacedInBothForms) {
  EXPECT_EQ(up::expand_endpoint("https://b/api/version?current_version={{current_version}}&target={{target}}&arch={{arch}}",
                                "2.7.1", "linux", "x86_64"),
            "https://b/api/version?current_version=2.7.1&target=linux&arch=x86_64");
  // Braces may arrive percent-encoded, with the hex digits in either case, when an address was
  // normalised before it was stored.
  EXPECT_EQ(up::expand_endpoint("https://b/v/%7B%7Bcurrent_version%7D%7D/%7b%7btarget%7d%7d/%7B%7Barch%7D%7D", "2.7.1",
                                "linux", "x86_64"),
            "https://b/v/2.7.1/linux/x86_64");
  // Inserted values are encoded, so a version cannot change the shape of the address: + becomes
  // %2B and a space %20, while the dots stay.
  EXPECT_EQ(up::expand_endpoint("https://b/{{current_version}}", "1.0.0+a b", "linux", "x"), "https://b/1.0.0%2Ba%20b");
}

TEST(UpdaterManifest, VersionsAndManifestsTable) {
  struct vrow {
    const char *a, *b;
    // The sign of a compared with b: -1 when a is older, 0 when equal, 1 when newer. Number parts
    // compare as numbers, so 2.7.10 is above 2.7.9 and beta.2 below beta.10. A leading v is
    // ignored, a pre-release ranks below its release, and alpha ranks below the longer alpha.1.
    int cmp;
  } versions[] = {{"2.7.1", "2.7.1", 0},  {"2.8.0", "2.7.1", 1},        {"2.7.10", "2.7.9", 1},
                  {"v3.0.0", "2.7.1", 1}, {"2.8.0-beta.1", "2.8.0", -1}, {"2.8.0-beta.2", "2.8.0-beta.10", -1},
                  {"2.7.0", "2.7.1", -1}, {"2.8.0-alpha", "2.8.0-alpha.1", -1}};
  for (const auto& v : versions) {
    auto c = up::compare_versions(v.a, v.b);
    ASSERT_TRUE(c) << v.a;
    EXPECT_EQ(*c, v.cmp) << v.a << " vs " << v.b;
  }
  // Three numbers are required; a shorter version is an error and is not filled up with zeros.
  EXPECT_FALSE(up::compare_versions("2.7", "2.7.1"));
  EXPECT_FALSE(up::compare_versions("two", "2.7.1"));

  // A fragment shared by several rows, each of which adds its own version and closing brace. The
  // signature is expected back from read_manifest exactly as written here.
  const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://d/q","signature":"c2ln"}})";
  struct mrow {
    const char* name;
    std::string body;
    // ok says that the manifest could be read, offered that it holds something newer than 2.7.1.
    // The same or an older version is a good answer without an offer, and "older, without
    // platforms" shows that the platform entry is demanded only for a newer version.
    bool ok;
    bool offered;
    const char* failure;
  } rows[] = {
      {"newer", R"({"version":"2.8.0","notes":"Faster","pub_date":"2024-05-01T00:00:00Z",)" + entry + "}", true, true, ""},
      {"same version", R"({"version":"2.7.1",)" + entry + "}", true, false, ""},
      {"older, without platforms", R"({"version":"2.0.0"})", true, false, ""},
      {"no linux entry", R"({"version":"2.8.0","platforms":{"windows-x86_64":{"url":"https://d","signature":"s"}}})",
       false, false, "response `platforms` object"},
      {"no platforms at all", R"({"version":"2.8.0"})", false, false, "response `platforms` object"},
      {"entry without signature", R"({"version":"2.8.0","platforms":{"linux-x86_64":{"url":"https://d"}}})", false,
       false, "`signature`"},
      {"not JSON", "<html>", false, false, "not a release manifest"},
      {"no version", "{" + entry + "}", false, false, "no `version`"},
      {"bad version", R"({"version":"latest",)" + entry + "}", false, false, "not a version"},
      {"notes not text", R"({"version":"2.8.0","notes":5,)" + entry + "}", false, false, "must be text"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto m = up::read_manifest(r.body, "2.7.1");
    ASSERT_EQ(bool(m), r.ok) << (m ? "" : m.error().message);
    if (!r.ok) {
      EXPECT_NE(m.error().message.find(r.failure), std::string::npos) << m.error().message;
      // A failed result has no release to look at, so the checks below are for readable manifests.
      continue;
    }
    // The outer result tells whether reading worked, the inner optional whether there is an
    // update; a release is reached through both.
    ASSERT_EQ(m->has_value(), r.offered);
    if (r.offered) {
      EXPECT_EQ((*m)->version, "2.8.0");
      EXPECT_EQ((*m)->notes, "Faster");
      EXPECT_EQ((*m)->url, "https://d/q");
      EXPECT_EQ((*m)->signature, "c2ln");
    }
  }
}

// The version check asks with Accept and nothing else of ours; 204 means no
// release, any other status outside 2xx (401 too: it signs in with nothing)
// is the service's answer, and an unreachable service says so.
TEST(UpdaterCheck, StatusesAndAnUnreachableService) {
  qbk::test::fake_backend server;
  // The values are the endpoint, the public key, the running version and the program's path. Key
  // and path can stay empty because no row here gets as far as an offered release.
  const up::updater_settings s{server.base_url() + "/api/version?current_version={{current_version}}", "", "2.7.1", {}};
  server.script("GET", "/api/version", {{204, ""}});
  auto none = up::check_release(s);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());
  auto asked = server.requests_to("/api/version");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Accept"), "application/json");
  // The request must carry no header of the app's own, recognised by the X- prefix.
  for (const auto& n : asked[0].header_names()) EXPECT_FALSE(n.starts_with("X-")) << n;

  for (int status : {401, 500}) {
    server.script("GET", "/api/version", {{status, R"({"error":"no"})"}});
    auto r = up::check_release(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The update service answered with status " + std::to_string(status) + ".");
  }
  // Once the server has stopped, the same address refuses the connection, which gives a transport
  // failure instead of a status.
  server.stop();
  auto down = up::check_release(s);
  ASSERT_FALSE(down);
  // Only the start of the text is compared, since the reason after the colon comes from the failed
  // connection.
  EXPECT_TRUE(down.error().message.starts_with("The update service could not be reached: ")) << down.error().message;
}

// A copy of a small program is replaced by a signed release fetched from a
// loopback server; the installed copy then runs and reports the new version.
class UpdaterInstall : public ::testing::Test {
 protected:
  qbk::test::scoped_data_home home;
  signer keys;
  // Declared before program, whose initialiser asks install for its path.
  temp_dir install, releases;
  qbk::test::fake_backend server;
  fs::path program = install.path() / "quillbrook";
  std::string new_program = "#!/bin/sh\necho 9.9.9\n";
  std::string signature;

  void SetUp() override {
    write_all(program, "#!/bin/sh\necho 2.7.1\n");
    // Owner rwx and group r-x, so the installed copy can be run to ask for its version.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write_all(releases.path() / "release", new_program);
    // This is the signature file's text of several lines. Tests offer it as it is or as Base64,
    // and both forms have to be accepted. Its default comment names 9.9.9, the version that offer
    // puts into the manifest.
    signature = keys.sign(releases.path() / "release");
    qbk::activity::reset_update_guard_for_testing();
  }
  void TearDown() override { qbk::activity::reset_update_guard_for_testing(); }

  up::updater_settings settings() {
    return {server.base_url() + "/api/version?current_version={{current_version}}&target={{target}}&arch={{arch}}",
            keys.public_key_setting(), "2.7.1", program};
  }
  void offer(const std::string& artifact, const std::string& sig) {
    // Artifact and signature are scripted independently of each other, so a test can pair a
    // signature with bytes it was not made for.
    nlohmann::json m = {{"version", "9.9.9"},
                        {"notes", "New"},
                        {"platforms", {{"linux-x86_64", {{"url", server.base_url() + "/release"}, {"signature", sig}}}}}};
    server.script("GET", "/api/version", {{200, m.dump()}});
    server.script("GET", "/release", {{200, artifact, "application/octet-stream"}});
  }
  // Whatever lies beside the program, such as a download that was not cleaned up. An empty list
  // after a refusal or an install means the folder is back to the program alone.
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(install.path())) {
      if (e.path() != program) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(UpdaterInstall, SignedReleaseReplacesTheProgramWhichThenRunsTheNewVersion) {
  offer(new_program, base64(signature));
  auto s = settings();
  auto rel = up::check_release(s);
  ASSERT_TRUE(rel) << rel.error().message;
  ASSERT_TRUE(rel->has_value());
  auto asked = server.requests_to("/api/version");
  ASSERT_EQ(asked.size(), 1u);
  // The fake server hands the query back with its parameters sorted.
  EXPECT_EQ(asked[0].query, "arch=x86_64&current_version=2.7.1&target=linux");

  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  bool finished = false;
  // The three kinds of event are kept apart: started brings the announced size, progress the
  // length of one chunk, finished the end. The chunk lengths must add up to the announced size, so
  // no chunk is reported twice or left out.
  auto file = up::download_release(s, **rel, [&](const up::download_event& e) {
    if (e.what == up::download_event::kind::started) total = e.content_length;
    if (e.what == up::download_event::kind::progress) received += e.chunk_length;
    if (e.what == up::download_event::kind::finished) finished = true;
  });
  ASSERT_TRUE(file) << file.error().message;
  // The download lies in the program's own folder, so it can take the program's place without
  // crossing file systems.
  EXPECT_EQ(file->parent_path(), install.path());
  EXPECT_EQ(total, new_program.size());
  EXPECT_EQ(received, new_program.size());
  EXPECT_TRUE(finished);

  ASSERT_TRUE(up::install_download(*file, program));
  // Running the file proves two things at once: the new content is in place, and it was made
  // executable.
  EXPECT_EQ(run(program.string()), "9.9.9\n");
  EXPECT_TRUE(leftovers().empty());
  // After an install the relaunch has to start the replaced path and not the name of the download.
  EXPECT_EQ(up::relaunch_program(), program);
}

TEST_F(UpdaterInstall, RefusedDownloadsAreDeletedAndNothingIsInstalled) {
  signer stranger;
  // The same bytes as the real release, signed by the stranger's key, so the key is the one thing
  // wrong in that row.
  write_all(releases.path() / "other", new_program);
  struct row {
    const char* name;
    std::string artifact;
    std::string sig;
    const char* failure;
  } rows[] = {
      {"bad byte", "#!/bin/sh\necho 6.6.6\n", signature, "does not match"},
      {"truncated", new_program.substr(0, 12), signature, "does not match"},
      {"wrong key", new_program, stranger.sign(releases.path() / "other"), "signed with key"},
      {"unsigned", new_program, "", "`signature`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    offer(r.artifact, r.sig);
    auto s = settings();
    auto rel = up::check_release(s);
    // A refusal may come at either step. The empty signature already fails while the manifest is
    // read, whereas changed bytes show only after the download; the expected text is looked for
    // wherever the failure occurred. The "bad byte" artifact has the same length as the real one,
    // so a comparison of sizes would not find it.
    if (rel) {
      ASSERT_TRUE(rel->has_value());
      auto file = up::download_release(s, **rel, {});
      ASSERT_FALSE(file);
      EXPECT_NE(file.error().message.find(r.failure), std::string::npos) << file.error().message;
    } else {
      EXPECT_NE(rel.error().message.find(r.failure), std::string::npos) << rel.error().message;
    }
    EXPECT_TRUE(leftovers().empty());
    // The installed copy must still be the old one and still run after each refusal.
    EXPECT_EQ(run(program.string()), "2.7.1\n");
  }
}

TEST_F(UpdaterInstall, WithoutKeyOrWriteAccessNothingIsDownloaded) {
  offer(new_program, signature);
  auto s = settings();
  auto rel = up::check_release(s);
  ASSERT_TRUE(rel && rel->has_value());

  // A copy, because the settings with the key are needed again below.
  auto keyless = s;
  keyless.public_key.clear();
  auto none = up::download_release(keyless, **rel, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, up::k_no_key_text);

  if (geteuid() != 0) {  // root writes anywhere
    // Without the write bit no file can be created in the folder. The permissions are put back
    // straight after the call and before the first check, so that a failing ASSERT does not leave
    // a folder that cannot be cleaned up.
    fs::permissions(install.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = up::download_release(s, **rel, {});
    fs::permissions(install.path(), fs::perms::owner_all);
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().message.find("cannot write to its installation folder"), std::string::npos);
  }
  // Both refusals must come before the transfer starts, so the server has seen no request for the
  // artifact.
  EXPECT_TRUE(server.requests_to("/release").empty());
  EXPECT_EQ(run(program.string()), "2.7.1\n");
}

TEST(UpdaterAvailability, ABuildWithoutASigningKeySaysSoAtTheCheck) {
  up::updater_settings keyless{"http://127.0.0.1:9/api/version", "", "2.7.1", {}};
  auto why = up::updates_unavailable(keyless);
  // An empty key alone makes updates unavailable. The answer has two texts, a full sentence for
  // the page and a short line for the tray; once a key is set, nothing is returned.
  ASSERT_TRUE(why);
  EXPECT_EQ(why->message, "This build has no update signing key, so it cannot install updates.");
  EXPECT_EQ(why->tray_line, "This build cannot install updates");
  signer keys;
  keyless.public_key = keys.public_key_setting();
  EXPECT_FALSE(up::updates_unavailable(keyless));

  // The page's check, as the app runs it: no "available" to offer "Install update" on.
  if (up::updates_unavailable(up::process_settings())) {
    // This part depends on how the tested build was configured: with a key and a writable folder
    // it is skipped. The answer arrives through a callback, and the promise lets the test wait for
    // it.
    std::promise<qbk::result<nlohmann::json>> answered;
    up::update_runner runner;
    runner.run("main", "check", nlohmann::json::object(),
               [&](qbk::result<nlohmann::json> r) { answered.set_value(std::move(r)); });
    auto answer = answered.get_future().get();
    ASSERT_TRUE(answer) << answer.error().message;
    // The check succeeds and carries the reason as data; an unavailable updater is not reported as
    // a failed check.
    EXPECT_EQ(*answer, (nlohmann::json{{"available", false},
                                       {"unavailable", "This build has no update signing key, so it cannot install updates."}}));
  }
}

// A program the package manager installed is updated with its package: the
// check says so, and nothing is downloaded beside it.
TEST(UpdaterAvailability, AProgramOfThePackageManagerIsUpdatedWithItsPackage) {
  signer keys;
  struct row {
    const char* program;
    bool writable;
    bool unavailable;
  } rows[] = {
      {"/usr/bin/quillbrook", true, true},  // root may write /usr/bin; it is still the package's
      {"/usr/bin/quillbrook", false, true},
      {"/usr/lib/quillbrook/quillbrook", true, true},
      {"/usr/local/bin/quillbrook", true, false},
      {"/usr/local/bin/quillbrook", false, true},  // a folder this user cannot write
      {"/home/ana/.local/bin/quillbrook", true, false},
      {"/home/ana/.local/bin/quillbrook", false, true},
      {"/opt/quillbrook/quillbrook", true, false},
      {"/usr/../home/ana/quillbrook", true, false},
  };
  // Two rules decide. A program under /usr belongs to the package manager even if its folder is
  // writable, except under /usr/local. Elsewhere the folder must be writable. The path is resolved
  // first, so /usr/../home/ana/quillbrook counts as lying under /home.
  for (const auto& r : rows) {
    up::updater_settings s{"http://127.0.0.1:9/api/version", keys.public_key_setting(), "2.7.1", r.program};
    // Set by hand, so the table does not depend on which of these folders exist or who runs the
    // test.
    s.program_folder_writable = r.writable;
    auto why = up::updates_unavailable(s);
    EXPECT_EQ(why.has_value(), r.unavailable) << r.program << " writable=" << r.writable;
    if (why) {
      EXPECT_EQ(why->message, up::k_package_text);
      EXPECT_EQ(why->tray_line, "Updates come with the system's packages");
      // The release has a version and nothing else. Getting the package text shows that the
      // refusal comes before the address or the signature is needed.
      up::release rel;
      rel.version = "2.7.5";
      auto none = up::download_release(s, rel, {});
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error().message, up::k_package_text);
    }
  }
}

// Downloads left beside the program by a crash or a quit go at the next start;
// nothing else there does.
TEST(UpdaterStart, StaleDownloadsBesideTheProgramAreRemoved) {
  // The second folder holds the target of a symbolic link, to show that the cleanup does not reach
  // through it.
  temp_dir install, outside;
  const fs::path program = install.path() / "quillbrook";
  write_all(program, "program");
  write_all(outside.path() / "target", "not ours");
  struct row {
    std::string name;
    bool removed;
  } rows[] = {
      {".quillbrook.update-AbC123", true},   // a partial or unused download
      {".quillbrook.update-9zZ0aa", true},
      {".quillbrook.update-AbC12", false},   // not mkostemp's six letters
      {".quillbrook.update-AbC1234", false},
      {".quillbrook.update-Ab.123", false},
      {".quillbrook.config-AbC123", false},  // another tag
      {".other.update-AbC123", false},       // another program's
      {"quillbrook.update-AbC123", false},
  };
  for (const auto& r : rows) write_all(install.path() / r.name, "x");
  // Both names fit the pattern exactly, with six characters after the dash. They must stay because
  // a download is a regular file, while these are a directory and a link.
  fs::create_directory(install.path() / ".quillbrook.update-Dir123");
  fs::create_symlink(outside.path() / "target", install.path() / ".quillbrook.update-Lnk123");

  up::remove_stale_downloads(program);
  for (const auto& r : rows) EXPECT_EQ(fs::exists(install.path() / r.name), !r.removed) << r.name;
  EXPECT_TRUE(fs::is_directory(install.path() / ".quillbrook.update-Dir123"));
  EXPECT_TRUE(fs::is_symlink(install.path() / ".quillbrook.update-Lnk123"));
  // The link's target and the program itself must come through with their content unchanged.
  EXPECT_EQ(read_all(outside.path() / "target"), "not ours");
  EXPECT_EQ(read_all(program), "program");
}

// Against the update service's stand-in, which serves what each case scripts.
class UpdaterAgainstStandin : public ::testing::Test {
 protected:
  // One process serves all tests of this suite, since the pointer is static and is filled once
  // before the first of them. It is owned here and deleted after the last.
  static void SetUpTestSuite() { standin = new qbk::test::standin_process; }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  static inline qbk::test::standin_process* standin = nullptr;

  qbk::test::scoped_data_home home;
  signer keys;
  temp_dir install, releases;
  fs::path program = install.path() / "quillbrook";

  void SetUp() override {
    write_all(program, "#!/bin/sh\necho 2.7.1\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The process outlives a single test, so an empty script is posted to keep a test from
    // inheriting the case of the one before.
    standin->post("/__standin/updates", nlohmann::json::object());
  }

  up::updater_settings settings() const {
    return {standin->url() + "/api/version?current_version={{current_version}}&target={{target}}&arch={{arch}}",
            keys.public_key_setting(), "2.7.1", program};
  }
  // Scripts `kind` for a release of `content` offered as `version` and signed with `comment`.
  void offer(const std::string& kind, const std::string& version, const std::string& content, const std::string& comment,
             bool legacy = false, nlohmann::json extra = nlohmann::json::object()) {
    const fs::path file = releases.path() / ("release-" + version);
    write_all(file, content);
    // update writes the fixed keys over those already in extra, so extra can add settings such as
    // announce but cannot replace the case, version, file or signature given here.
    extra.update({{"case", kind}, {"version", version}, {"file", file.string()}, {"signature", keys.sign(file, legacy, comment)}});
    standin->post("/__standin/updates", extra);
  }
  // The artifact requests the stand-in saw.
  std::vector<nlohmann::json> downloads() const {
    std::vector<nlohmann::json> out;
    // Kept in a local variable because the loop runs over a part of it; looping over a part of a
    // temporary would leave the reference dangling.
    const auto state = standin->get("/__standin/updates");
    for (const auto& r : state["seen"]) {
      if (r["path"] == "/__updates/artifact") out.push_back(r);
    }
    return out;
  }
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(install.path())) {
      if (e.path() != program) out.push_back(e.path());
    }
    return out;
  }
  // The release as the stand-in's manifest offers it, checked or not.
  up::release offered() const {
    auto m = nlohmann::json::parse(standin->get("/api/version?current_version=2.7.1&target=linux&arch=x86_64").dump());
    // The two empty strings are fields the download does not need. Asking for the manifest is not
    // an artifact request, so it does not add to downloads().
    return {m["version"], "", "", m["platforms"]["linux-x86_64"]["url"], m["platforms"]["linux-x86_64"]["signature"]};
  }
};

// Minisign signs the trusted comment with the file: the version it names is
// the one the release was signed as, and an older signed release offered as
// newer (to get round the no-downgrade rule) is refused before any download.
TEST_F(UpdaterAgainstStandin, AReleaseSignedAsAnotherVersionIsRefusedBeforeItIsDownloaded) {
  struct row {
    const char* comment;
    const char* offered_as;
    const char* refusal;  // "" = installs
  } rows[] = {
      {"quillbrook 2.7.5", "2.7.5", ""},
      {"quillbrook 2.7.5 linux-x86_64", "v2.7.5", ""},
      {"quillbrook 2.7.0", "2.7.5", "This update is signed as Quillbrook 2.7.0, not as the 2.7.5 on offer, so it was refused."},
      {"quillbrook 2.7.50", "2.7.5", "This update is signed as Quillbrook 2.7.50, not as the 2.7.5 on offer, so it was refused."},
      {"release", "2.7.5", "This update's signature does not name the version on offer (2.7.5), so it was refused."},
      {"quillbrook", "2.7.5", "This update's signature does not name the version on offer (2.7.5), so it was refused."},
      {"timestamp:1700000000\tfile:quillbrook", "2.7.5",
       "This update's signature does not name the version on offer (2.7.5), so it was refused."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.comment);
    offer("available", r.offered_as, "#!/bin/sh\necho new\n", r.comment);
    // The request log grows from row to row, so a row compares with the count it started from and
    // not with zero.
    const auto before = downloads().size();
    // The manifest carries the signature and with it the trusted comment, so the signed version
    // can be compared without fetching the artifact. A leading v on the offered version is
    // ignored, and the whole number has to match: 2.7.50 is not accepted for 2.7.5.
    auto checked = up::check_release(settings());
    // The download refuses it too when handed the offer unchecked.
    auto file = up::download_release(settings(), offered(), {});
    if (*r.refusal == '\0') {
      ASSERT_TRUE(checked) << checked.error().message;
      ASSERT_TRUE(checked->has_value());
      ASSERT_TRUE(file) << file.error().message;
      // The accepted download is removed by hand, because later rows expect nothing beside the
      // program.
      fs::remove(*file);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, r.refusal);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, r.refusal);
    EXPECT_EQ(downloads().size(), before) << "nothing was downloaded";
    EXPECT_TRUE(leftovers().empty());
  }
}

// An update over the cap, announced or only received, is refused without
// being written whole (the program is a few MB; the stand-in offers 1.5 GB).
TEST_F(UpdaterAgainstStandin, AnOversizeUpdateIsRefusedWithoutBeingWrittenWhole) {
  // With an announced size the refusal can come from the header alone. Without one the updater has
  // to count what it receives and stop at the cap.
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "size announced" : "size not announced");
    offer("oversize", "2.8.0", "#!/bin/sh\n", "quillbrook 2.8.0", false, {{"announce", announced}});
    auto rel = up::check_release(settings());
    ASSERT_TRUE(rel && rel->has_value());
    std::uint64_t received = 0;
    std::uintmax_t largest_file = 0;
    auto file = up::download_release(settings(), **rel, [&](const up::download_event& e) {
      received += e.chunk_length;
      // Measured at each event, because a refused download is deleted and its greatest size could
      // not be read afterwards.
      for (const auto& f : leftovers()) largest_file = std::max(largest_file, fs::file_size(f));
    });
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "The update is larger than the 64 MB an update of Quillbrook may be, so it was not downloaded.");
    EXPECT_LE(received, up::k_max_update_bytes);
    EXPECT_LE(largest_file, up::k_max_update_bytes);
    if (announced) {
      // When the size is known beforehand, not a single chunk may be reported.
      EXPECT_EQ(received, 0u);
    }
    EXPECT_TRUE(leftovers().empty());
    // The stand-in stops sending once it notices the hang-up.
    EXPECT_TRUE(qbk::test::wait_until([&] { return downloads().back().value("ended", false); },
                                      std::chrono::seconds(10), std::chrono::milliseconds(20)));
    // The sender may have pushed more than the updater read, since data also waits in socket
    // buffers. The limit of 256 MiB leaves ample room for that above the 64 MB cap, yet lies far
    // below the 1.5 GB on offer.
    const auto sent = downloads().back()["sent"].get<std::uint64_t>();
    EXPECT_LT(sent, 256ull << 20) << "the download went on after the cap";
  }
}

// The download is written owner-only and gets the program's permission bits
// only once its signature holds: nothing unverified is ever executable
// beside the program, not even while it is being checked.
TEST_F(UpdaterAgainstStandin, TheDownloadIsNotExecutableBeforeItsSignatureHolds) {
  std::string content = "#!/bin/sh\necho 2.8.0\n";
  // 24 << 20 is 25,165,824 bytes, well under the cap. The filling of # characters is one long
  // comment line to the shell, so the script still does the same.
  content.resize(24 << 20, '#');  // big enough that checking it takes a while

  // A download that fails its check, watched from beginning to end.
  offer("bad_signature", "2.8.0", content, "quillbrook 2.8.0", /*legacy=*/true);
  auto rel = up::check_release(settings());
  ASSERT_TRUE(rel && rel->has_value());
  // Shared between the test and the watcher thread, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<unsigned> looks{0}, executable{0};
  std::thread watcher([&] {
    while (!done) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(install.path(), ec)) {
        struct stat st {};
        // The download may be deleted between the listing and the stat, so a failed stat passes
        // over the entry.
        if (e.path() == program || ::stat(e.path().c_str(), &st) != 0) continue;
        ++looks;
        // 0111 covers the execute bits of owner, group and others; one of them is enough to count.
        if (st.st_mode & 0111) ++executable;
      }
    }
  });
  auto refused = up::download_release(settings(), **rel, {});
  // Set before the join, since the watcher loops until it sees the flag.
  done = true;
  watcher.join();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("does not match"), std::string::npos) << refused.error().message;
  // Without at least one look, a count of zero executable files would prove nothing.
  EXPECT_GT(looks.load(), 0u) << "the watcher never saw the download";
  EXPECT_EQ(executable.load(), 0u) << "seen executable before its check";
  EXPECT_TRUE(leftovers().empty());

  // One that passes ends with the program's bits.
  offer("available", "2.8.0", content, "quillbrook 2.8.0", /*legacy=*/true);
  rel = up::check_release(settings());
  ASSERT_TRUE(rel && rel->has_value());
  auto file = up::download_release(settings(), **rel, {});
  ASSERT_TRUE(file) << file.error().message;
  // The finished download has the same bits that SetUp gave the program: rwx for the owner and r-x
  // for the group.
  EXPECT_EQ(fs::status(*file).permissions(), fs::status(program).permissions());
}

// The updater's thread is its owner's: the exit waits up to its grace for an
// operation on a slow service and says when one was let go (it still ends by
// itself); operations queued behind it, or asked for later, are answered
// "Quillbrook is closing." at once.
TEST(UpdaterRunner, TheExitWaitsForAnOperationUpToItsGraceAndAnswersTheRest) {
  struct answers {
    // Answers may arrive on the runner's thread while the test reads the list, so both add and
    // copy take the lock.
    std::mutex m;
    std::vector<std::string> got;  // "ok" or the failure's text, in order
    void add(const qbk::result<nlohmann::json>& a) {
      std::lock_guard lock(m);
      got.push_back(a ? "ok" : a.error().message);
    }
    std::vector<std::string> copy() {
      std::lock_guard lock(m);
      return got;
    }
  };
  struct row {
    const char* name;
    std::chrono::milliseconds reply_after, grace;
    // The number of running operations that stop gave up waiting for, as it returns it.
    std::size_t let_go;
  };
  const std::vector<row> rows = {
      {"ends within the grace", std::chrono::milliseconds(300), std::chrono::seconds(5), 0},
      {"blocked past the grace", std::chrono::seconds(3), std::chrono::milliseconds(300), 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    qbk::test::fake_backend server;
    server.script("GET", "/api/version", {{204, "", "application/json", r.reply_after}});
    // Declared before runner, so it is destroyed after it; the callbacks hold a reference to this
    // list.
    answers seen;
    up::update_runner runner;
    // The key only has to be present: the scripted 204 offers no release, so there is no signature
    // to check with it.
    runner.set_settings_for_testing({server.base_url() + "/api/version", "a key", "2.7.1", {}});
    runner.run("main", "check", nullptr, [&seen](qbk::result<nlohmann::json> a) { seen.add(a); });
    // The runner works through one operation at a time, so this second check stays queued while
    // the first waits for the slow reply.
    runner.run("main", "check", nullptr, [&seen](qbk::result<nlohmann::json> a) { seen.add(a); });
    // Waits up to 500 * 10 ms = 5 seconds for the first request to arrive, so that stop meets an
    // operation that is really running.
    for (int i = 0; i < 500 && server.requests_to("/api/version").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one request shows that the queued check has not started.
    ASSERT_EQ(server.requests_to("/api/version").size(), 1u);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.stop(r.grace), r.let_go);
    // stop must not wait much longer than its grace. In the second row it has to return by 1.3
    // seconds although the reply takes 3.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, r.grace + std::chrono::seconds(1));
    runner.run("main", "check", nullptr, [&seen](qbk::result<nlohmann::json> a) { seen.add(a); });
    // Waits up to 10 seconds for the third answer, which leaves room for the reply after 3
    // seconds.
    for (int i = 0; i < 1000 && seen.copy().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto got = seen.copy();
    // The order differs between the rows, as an operation that was let go answers last. Sorting
    // makes them comparable, and the capital Q comes before the small o. In both rows the running
    // check still ends with "ok".
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Quillbrook is closing.", "Quillbrook is closing.", "ok"}));
  }
}
