// The tray as a tray host sees it: a StatusNotifierWatcher stand-in on a
// private session bus, and a probe that reads the item and its dbusmenu menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/commands.hpp"
#include "bridge/events.hpp"
#include "app/modules.hpp"
#include "support/app_owners.hpp"
#include "platform/png_codec.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "support/command_call.hpp"
#include "support/ui_loop_testing.hpp"
#include "support/child_process.hpp"
#include "support/scoped_data_home.hpp"
#include "tray/tray.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qbk::platform::rgba_image;

// Built from the QBK_SOURCE_DIR macro, so the Python helpers are found whatever directory the test
// program is started from.
const std::string support_dir = std::string(QBK_SOURCE_DIR) + "/tests/support";

// One private session bus, watcher and toolkit per test process: the
// toolkit's bus connection is made once and kept.
struct desktop {
  // The order of these members matters. Each is built in the order written, and session_bus reads
  // bus.address() while runtime reads dir.path(). Destruction runs backwards, so the watcher
  // process goes before the bus it is connected to and the folder that holds its log.
  qbk::test::temp_dir dir;
  qbk::test::private_bus bus;
  qbk::test::scoped_env session_bus{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  qbk::test::scoped_env runtime{"XDG_RUNTIME_DIR", dir.path().string()};
  std::unique_ptr<qbk::test::child_process> watcher;
  bool ui = false;

  // By the time this body runs, both environment variables are set. The watcher gets no bus
  // address in its arguments and finds the private bus through them. The toolkit starts last, when
  // the watcher already owns its name.
  desktop() {
    watcher = std::make_unique<qbk::test::child_process>(std::vector<std::string>{
        qbk::test::system_python(), "-m", "dbusmock", "--template", support_dir + "/status_notifier_watcher.py", "-l",
        (dir.path() / "watcher.log").string()});
    if (!qbk::test::wait_for_bus_name(bus.address(), "org.kde.StatusNotifierWatcher"))
      throw std::runtime_error("the StatusNotifierWatcher stand-in did not start");
    // False here is not an error. Each test that needs a display checks the flag and skips itself.
    ui = qbk::test::init_ui_toolkit_for_testing();
  }
};

// Built on the first call, so no bus or watcher is started before a test asks for one. If the
// constructor throws, the static stays unbuilt and the next call tries again.
desktop& env() {
  static desktop d;
  return d;
}

// Four bytes per pixel in the order r, g, b, alpha, with alpha fixed at 255. Width is widened
// before the multiplication so that the product is not computed in 32 bits.
rgba_image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  rgba_image image{w, h, {}};
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

// The ASSERT leaves only this function, so after a failed encode the calling test is marked failed
// but carries on.
void write_png(const std::filesystem::path& path, const rgba_image& image) {
  std::filesystem::create_directories(path.parent_path());
  auto png = qbk::platform::encode_png(image);
  ASSERT_TRUE(png);
  qbk::test::write_file(path, std::string(png->begin(), png->end()));
}

// Rows are stored top to bottom without padding: (25, 25) in an image 32 wide starts at byte (25 *
// 32 + 25) * 4 = 3300. x and y must lie inside the image. The bytes come back as ints so that a
// failed comparison prints numbers, not characters.
std::vector<int> pixel(const rgba_image& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Each test has its own resource folder, counters and event list, while the bus, watcher and
// toolkit come from env() and are shared. A test usually writes its icons into resources_, calls
// start_tray() and then looks at the result through probe() or the icon files.
class TrayDesktop : public ::testing::Test {
 protected:
  // A skip here leaves out the test body, but gtest still runs TearDown, which must therefore cope
  // with a tray that was never made.
  void SetUp() override {
    if (!env().ui) GTEST_SKIP() << "no display";
    qbk::bridge::set_event_sink([this](const std::string& n, const json& p, const std::optional<std::string>&) {
      // The lock lets events arrive from a thread other than the one running the test.
      std::lock_guard lock(m_);
      events_.push_back({n, p});
    });
    options_.resource_dir = resources_.path();
    options_.icon_dir = resources_.path() / "runtime-icons";
    options_.version = "2.0.1";
    options_.effects.main_exists = [] { return true; };
    options_.effects.show_main = [this] { ++shows_; };
    options_.effects.exit_app = [this] { ++exits_; };
  }
  // The tray's effects and the event sink both capture this fixture, so both are dropped before it
  // is destroyed.
  void TearDown() override {
    qbk::platform::tray_destroy();
    qbk::bridge::set_event_sink({});
  }

  // What the watcher holds: "<name><path>" of every registration, oldest first.
  static std::vector<std::string> registrations() {
    // The watcher is a separate process, so this blocking call gets its answer without our loop
    // having to turn.
    auto out = qbk::test::run_command({"gdbus", "call", "--address", env().bus.address(), "--dest",
                                       "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                                       "--method", "org.freedesktop.DBus.Properties.Get",
                                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
                   .out;
    // (<['name/path', ...]>,)
    std::vector<std::string> items;
    // Takes the text between each pair of quotes: ['a/x', 'b/y'] gives a/x and b/y. Moving start
    // to the closing quote makes the next search begin after it; otherwise the comma between two
    // items would be read as an item. An empty list has no quotes and gives an empty vector.
    for (auto start = out.find('\''); start != std::string::npos; start = out.find('\'', start + 1)) {
      auto end = out.find('\'', start + 1);
      if (end == std::string::npos) break;
      items.push_back(out.substr(start + 1, end - start - 1));
      start = end;
    }
    return items;
  }

  // The item's "<name><path>" once the new tray has registered with the
  // watcher (earlier tests of this process may have registered before).
  std::string registered_item(std::size_t before) {
    // Stays empty if nothing new registers within the time limit, and start_tray() turns that into
    // a failure. Comparing counts, not testing for a non-empty list, keeps an older tray's entry
    // from being taken for the new one: with 3 before, only a fourth entry ends the wait.
    std::string item;
    qbk::test::pump_ui_until(
        [&] {
          auto items = registrations();
          if (items.size() <= before) return false;
          item = items.back();
          return true;
        },
        20s);
    return item;
  }

  // Runs the probe while our loop serves the bus (the menu is exported from
  // this process).
  json probe(const std::string& click = {}) {
    // The optional third argument is the label of the entry to click. Tests that click wait for
    // the effect separately, since the probe's exit alone does not show that the action has run.
    std::vector<std::string> argv{qbk::test::system_python(), support_dir + "/sni_probe.py", env().bus.address(),
                                  item_};
    if (!click.empty()) argv.push_back(click);
    qbk::test::child_process child(argv);
    // A plain blocking wait would stall both sides: the probe waits for this process to answer
    // about the menu, and this thread would be waiting for the probe.
    EXPECT_TRUE(qbk::test::pump_ui_until([&] { return child.try_wait().has_value(); }, 20s));
    auto out = child.read_all(2s);
    // With exceptions turned off, bad output becomes a discarded value, so the failure message can
    // show the raw text.
    auto parsed = json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
  }

  void start_tray() {
    // Counted before setup_tray(). Taken afterwards, the count could already include the new tray,
    // and the wait for one more would run out.
    const auto before = registrations().size();
    auto made = qbk::tray::setup_tray(options_);
    ASSERT_TRUE(made) << made.error().describe();
    item_ = registered_item(before);
    ASSERT_FALSE(item_.empty()) << "the tray never registered with the watcher";
  }

  qbk::test::temp_dir resources_;
  qbk::tray::tray_options options_;
  std::string item_;
  int shows_ = 0;
  int exits_ = 0;
  // Guards events_.
  std::mutex m_;
  std::vector<std::pair<std::string, json>> events_;
};

TEST_F(TrayDesktop, ExportsItsMenuWithTheExactLabels) {
  write_png(resources_.path() / "icons" / "icon.ico", solid(64, 64, 0, 160, 0));  // the loader sniffs the content
  // The two sources differ in size and colour, so the checks at the end can tell which one each
  // written icon came from.
  write_png(resources_.path() / "icons" / "32x32.png", solid(32, 32, 0, 0, 200));
  start_tray();

  const json seen = probe();
  EXPECT_EQ(seen["id"], "qbk-tray");
  EXPECT_EQ(seen["title"], "Quillbrook");
  EXPECT_EQ(seen["icon_name"], "qbk-tray-normal");
  EXPECT_EQ(seen["icon_theme_path"], options_.icon_dir.string());

  struct row {
    const char* label;
    bool enabled;
    const char* type;
  };
  const row expected[] = {
      {"Open Quillbrook", true, "standard"}, {"Dictation", true, "standard"},
      {"Meetings", true, "standard"},        {"Settings", true, "standard"},
      {"", true, "separator"},               {"Quillbrook v2.0.1", false, "standard"},
      {"Updates not checked yet", false, "standard"}, {"Check for updates", true, "standard"},
      {"", true, "separator"},               {"Quit Quillbrook", true, "standard"},
  };
  const auto& entries = seen["entries"];
  // Fatal, because the loop below indexes expected by the position in entries and must not run
  // past its end.
  ASSERT_EQ(entries.size(), std::size(expected)) << seen.dump();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["type"], expected[i].type) << "entry " << i;
    // For a separator only the type is compared; the label and enabled values in its row are not
    // used.
    if (std::string(expected[i].type) == "separator") continue;
    EXPECT_EQ(entries[i]["label"], expected[i].label) << "entry " << i;
    EXPECT_EQ(entries[i]["enabled"], expected[i].enabled) << "entry " << i;
  }

  // The icon files the host reads: the normal image as loaded, the recording
  // image from the 32 x 32 base with its dot.
  auto normal = qbk::platform::decode_png_file(options_.icon_dir / "qbk-tray-normal.png");
  auto recording = qbk::platform::decode_png_file(options_.icon_dir / "qbk-tray-recording.png");
  ASSERT_TRUE(normal && recording);
  EXPECT_EQ(normal->width, 64u);
  // In the 64-pixel image this is the place that (25, 25) has in the 32-pixel one, where the
  // recording image has its dot, so it also shows that the normal image has none.
  EXPECT_EQ(pixel(*normal, 50, 50), (std::vector<int>{0, 160, 0, 255}));
  ASSERT_EQ(recording->width, 32u);
  // Three samples going outwards: the red of the dot at (25, 25), its dark edge six pixels to the
  // right, and the corner, where the blue base must be unchanged.
  EXPECT_EQ(pixel(*recording, 25, 25), (std::vector<int>{239, 68, 68, 255}));
  EXPECT_EQ(pixel(*recording, 31, 25), (std::vector<int>{28, 29, 33, 255}));
  EXPECT_EQ(pixel(*recording, 31, 31), (std::vector<int>{0, 0, 200, 255}));
}

TEST_F(TrayDesktop, ChoosingEntriesRunsTheirActions) {
  write_png(resources_.path() / "icons" / "icon.ico", solid(32, 32, 0, 160, 0));
  start_tray();

  // Settings does two things: it shows the main window and sends one event naming the page.
  probe("Settings");
  ASSERT_TRUE(qbk::test::pump_ui_until([&] { return shows_ == 1; }, 10s));
  {
    // Held only for this block. The sink takes the same mutex, so it must be free again before the
    // loop is pumped for the next click.
    std::lock_guard lock(m_);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].first, "tray-navigate");
    EXPECT_EQ(events_[0].second, "settings");
  }
  probe("Open Quillbrook");
  ASSERT_TRUE(qbk::test::pump_ui_until([&] { return shows_ == 2; }, 10s));
  probe("Quit Quillbrook");
  ASSERT_TRUE(qbk::test::pump_ui_until([&] { return exits_ == 1; }, 10s));
  std::lock_guard lock(m_);
  // Still the single event from Settings.
  EXPECT_EQ(events_.size(), 1u) << "Open and Quit send no event";
}

TEST_F(TrayDesktop, RecordingIndicatorComesFromAnyThreadWithoutWaiting) {
  write_png(resources_.path() / "icons" / "icon.ico", solid(32, 32, 0, 160, 0));
  write_png(resources_.path() / "icons" / "32x32.png", solid(32, 32, 0, 0, 200));
  start_tray();

  // The caller returns although the ui thread (this one) is not running.
  std::thread([] { qbk::tray::set_recording_indicator(true); }).join();
  // The condition is never true, so this turns the loop for the full 200 ms and gives the change
  // posted by the other thread time to be applied before the probe reads the item.
  qbk::test::pump_ui_until([] { return false; }, 200ms);
  json seen = probe();
  EXPECT_EQ(seen["title"], "Quillbrook — recording…");
  EXPECT_EQ(seen["icon_name"], "qbk-tray-recording");

  // The second call repeats a state that is already set; the item must still end up normal.
  std::thread([] {
    qbk::tray::set_recording_indicator(false);
    qbk::tray::set_recording_indicator(false);
  }).join();
  qbk::test::pump_ui_until([] { return false; }, 200ms);
  seen = probe();
  EXPECT_EQ(seen["title"], "Quillbrook");
  EXPECT_EQ(seen["icon_name"], "qbk-tray-normal");
}

TEST_F(TrayDesktop, UpdateLineFollowsTheCommandFromMainOnly) {
  write_png(resources_.path() / "icons" / "icon.ico", solid(32, 32, 0, 160, 0));
  start_tray();
  // The program's owners, for the rest of the test program (the handlers keep them).
  qbk::app::register_modules(qbk::test::process_owners());

  // Sends the command as the named window and returns its reply. The callback shares ownership of
  // the promise, so the promise outlives this call's locals if the reply comes late. Polling with
  // a zero wait keeps the loop from being blocked.
  auto dispatch = [](const std::string& window, const json& args) {
    auto reply = std::make_shared<std::promise<qbk::bridge::command_reply>>();
    auto answer = reply->get_future();
    qbk::test::commands().dispatch(window, "set_tray_update_status", args,
                               [reply](qbk::bridge::command_reply r) { reply->set_value(std::move(r)); });
    // The command thread posts the change to us: keep the loop turning.
    qbk::test::pump_ui_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s);
    return answer.get();
  };

  // The status is a valid one, so the window is the only possible reason for the refusal.
  auto refused = dispatch("overlay", {{"status", "up_to_date"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "This action is not available from this window.");
  // Here the window is allowed and only the spelling is wrong: status values are case-sensitive.
  auto capitals = dispatch("main", {{"status", "UP_TO_DATE"}});
  EXPECT_FALSE(capitals.ok);
  // rfind with position 0 tests for a prefix; the detail after the colon is left open.
  EXPECT_EQ(capitals.error.rfind("invalid args `status` for command `set_tray_update_status`: ", 0), 0u)
      << capitals.error;
  // Neither refused command may have touched the menu line.
  EXPECT_EQ(qbk::platform::tray_item_label("tray-update-status"), "Updates not checked yet");

  auto ok = dispatch("main", {{"status", "up_to_date"}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value, nullptr);
  ASSERT_TRUE(qbk::test::pump_ui_until(
      [] { return qbk::platform::tray_item_label("tray-update-status") == "Latest version (checked)"; }, 10s));
  const json seen = probe();
  // Index 6 counts the first separator: four page entries (0 to 3), the separator (4), the version
  // line (5), then the update line.
  EXPECT_EQ(seen["entries"][6]["label"], "Latest version (checked)");
  EXPECT_EQ(seen["entries"][6]["enabled"], false);
}

TEST_F(TrayDesktop, WithoutARecordingBaseBothStatesShowTheNormalImage) {
  write_png(resources_.path() / "icons" / "icon.ico", solid(48, 48, 0, 160, 0));
  start_tray();
  // Only icon.ico exists here. Comparing whole files shows that the recording icon is the plain
  // normal image, with no dot drawn on it.
  EXPECT_EQ(qbk::test::read_file(options_.icon_dir / "qbk-tray-normal.png"),
            qbk::test::read_file(options_.icon_dir / "qbk-tray-recording.png"));
}

TEST_F(TrayDesktop, WithoutIconFilesTheDefaultWindowIconServesBoth) {
  // The app's 32 x 32 icon is built in and set as the default window icon.
  qbk::test::set_default_window_icon_for_testing(solid(32, 32, 0, 0, 200));
  start_tray();
  // The default icon outlives this test, and the test that expects setup to fail needs it unset. A
  // failed ASSERT inside start_tray() returns only from there, so this line is still reached.
  qbk::test::set_default_window_icon_for_testing(std::nullopt);
  auto normal = qbk::platform::decode_png_file(options_.icon_dir / "qbk-tray-normal.png");
  auto recording = qbk::platform::decode_png_file(options_.icon_dir / "qbk-tray-recording.png");
  ASSERT_TRUE(normal && recording);
  // The same spot is plain base colour in the normal icon and dot red in the recording one, though
  // both come from the same image.
  EXPECT_EQ(pixel(*normal, 25, 25), (std::vector<int>{0, 0, 200, 255}));
  EXPECT_EQ(pixel(*recording, 25, 25), (std::vector<int>{239, 68, 68, 255}));
  EXPECT_EQ(pixel(*recording, 31, 31), (std::vector<int>{0, 0, 200, 255}));
}

// The runtime folder keeps the icon files between starts. A start leaves
// the files that already hold its images (no replace, so no syncs before the
// tray registers) and replaces any other content.
TEST_F(TrayDesktop, IconFilesFromAnEarlierStartAreKeptOnlyWhenTheyMatch) {
  write_png(resources_.path() / "icons" / "icon.ico", solid(32, 32, 0, 160, 0));
  write_png(resources_.path() / "icons" / "32x32.png", solid(32, 32, 0, 0, 200));
  const auto normal_path = options_.icon_dir / "qbk-tray-normal.png";
  const auto recording_path = options_.icon_dir / "qbk-tray-recording.png";
  // Tells a file left alone from one replaced by a new file, which the contents cannot show when
  // they are equal. Gives 0 if the file cannot be read by stat.
  auto inode = [](const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };

  start_tray();
  const std::string normal = qbk::test::read_file(normal_path), recording = qbk::test::read_file(recording_path);
  ASSERT_FALSE(normal.empty());
  // The second row below swaps the two images, which would prove nothing if they were equal.
  ASSERT_NE(normal, recording);

  struct row {
    const char* what;
    std::optional<std::string> normal_before, recording_before;  // nullopt: as the last start left it
    bool kept;
  };
  // The swapped files are complete, valid images, so only a comparison of content can reject them.
  // The half files match as far as they go, so a comparison that stopped at the shorter length
  // would wrongly keep them.
  const row rows[] = {
      {"the same images", std::nullopt, std::nullopt, true},
      {"another image (an older icon)", recording, normal, false},
      {"half a file", normal.substr(0, normal.size() / 2), recording.substr(0, recording.size() / 2), false},
      {"an empty file", std::string(), std::string(), false},
  };
  for (const auto& r : rows) {
    qbk::platform::tray_destroy();
    if (r.normal_before) qbk::test::write_file(normal_path, *r.normal_before);
    if (r.recording_before) qbk::test::write_file(recording_path, *r.recording_before);
    // Read after the test's own writes, so a difference later can only come from the start that
    // follows.
    const auto before_normal = inode(normal_path), before_recording = inode(recording_path);
    start_tray();
    EXPECT_EQ(qbk::test::read_file(normal_path), normal) << r.what;
    EXPECT_EQ(qbk::test::read_file(recording_path), recording) << r.what;
    // Kept files must have the same inode and replaced ones a different inode. The contents must
    // be right in both cases, which also gives the next row its starting point.
    EXPECT_EQ(inode(normal_path) == before_normal, r.kept) << r.what;
    EXPECT_EQ(inode(recording_path) == before_recording, r.kept) << r.what;
  }
}

TEST_F(TrayDesktop, WithoutAnyIconSetupFails) {
  // Called directly because start_tray() asserts success. The resource folder is empty and no
  // default window icon is set, so no source is left.
  auto made = qbk::tray::setup_tray(options_);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "no default window icon");
  EXPECT_FALSE(qbk::platform::tray_exists());
}

// A later start finds the first instance on the session bus and asks it to
// bring its window forward, handing over its launch's startup id; a first
// instance of an earlier version, which knows only Activate, is still asked.
TEST(SingleInstance, SecondStartActivatesTheFirst) {
  if (!env().ui) GTEST_SKIP() << "no display";
  const std::string name = "com.quillbrook.app.Instance";
  const std::string path = "/com/quillbrook/app/Instance";
  struct row {
    const char* startup_id;  // this start's DESKTOP_STARTUP_ID (nullptr: none)
    bool first_knows_ids;    // the first instance has ActivateWithStartupId
    // The line break in "Activate\n" matters: without it the text would also match a call to
    // ActivateWithStartupId.
    const char* first_saw;   // what the first instance's log shows
  };
  const row rows[] = {
      {nullptr, true, "Activate\n"},
      {"launch-1_TIME42", true, "ActivateWithStartupId \"launch-1_TIME42\""},
      {"launch-2_TIME43", false, "Activate\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.startup_id ? r.startup_id : "(no id)");
    // Someone else is the first instance: we are second and call it.
    const auto log = env().dir.path() / "first.log";
    // Calls logged for the previous row would otherwise count towards this one.
    std::filesystem::remove(log);
    {
      // Lives until the end of this block; its destruction ends the process and frees the name.
      qbk::test::child_process first(
          {qbk::test::system_python(), "-m", "dbusmock", "--session", name, path, name, "-l", log.string()});
      ASSERT_TRUE(qbk::test::wait_for_bus_name(env().bus.address(), name));
      // The mock starts without these methods. The empty strings mean no arguments, no result and
      // no code to run; the "s" below declares one string argument.
      qbk::test::gdbus_call(env().bus.address(), name, path, "org.freedesktop.DBus.Mock.AddMethod",
                            {name, "Activate", "", "", ""});
      if (r.first_knows_ids) {
        qbk::test::gdbus_call(env().bus.address(), name, path, "org.freedesktop.DBus.Mock.AddMethod",
                              {name, "ActivateWithStartupId", "s", "", ""});
      }
      if (r.startup_id) setenv("DESKTOP_STARTUP_ID", r.startup_id, 1);
      auto role = qbk::platform::claim_single_instance(name, [](std::string_view) {});
      // Removed before the ASSERT can leave the test, so the id does not leak into later rows or
      // tests.
      unsetenv("DESKTOP_STARTUP_ID");
      ASSERT_TRUE(role) << role.error().describe();
      EXPECT_EQ(*role, qbk::platform::instance_role::secondary);
      // Read without waiting: the call to the first instance must have been made by the time
      // claim_single_instance() returns.
      const std::string seen = qbk::test::read_file(log);
      EXPECT_NE(seen.find(r.first_saw), std::string::npos) << seen;
      // The first and last match coincide only if the word occurs once. ActivateWithStartupId
      // contains it once, so an extra plain Activate after it would be caught.
      EXPECT_EQ(seen.find("Activate"), seen.rfind("Activate")) << "asked more than once: " << seen;
    }
    // Ended: the next row's first instance takes the name afresh.
    ASSERT_TRUE(qbk::test::pump_ui_until(
        [&] {
          // The bus drops the name only once it notices that the process has gone, so this asks
          // until the answer is false. Going on too early could make the next claim meet the old
          // owner.
          return qbk::test::run_command({"gdbus", "call", "--address", env().bus.address(), "--dest",
                                         "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                         "--method", "org.freedesktop.DBus.NameHasOwner", name})
                     .out.find("false") != std::string::npos;
        },
        10s));
  }
  // The first instance has gone: now we are first, and a later start's call
  // reaches us on the ui thread, with its startup id when it has one.
  std::vector<std::string> activations;
  auto role = qbk::platform::claim_single_instance(name, [&](std::string_view id) { activations.emplace_back(id); });
  ASSERT_TRUE(role) << role.error().describe();
  EXPECT_EQ(*role, qbk::platform::instance_role::primary);
  // Each entry is the method followed by its arguments, appended after --method in the gdbus
  // command line.
  const std::vector<std::vector<std::string>> calls = {{name + ".Activate"},
                                                       {name + ".ActivateWithStartupId", "launch-3_TIME44"}};
  for (const auto& call : calls) {
    std::vector<std::string> argv = {"gdbus", "call", "--address", env().bus.address(), "--dest", name,
                                     "--object-path", path, "--method"};
    argv.insert(argv.end(), call.begin(), call.end());
    qbk::test::child_process second(argv);
    // The reply comes from this process, so gdbus can finish only while our loop turns.
    EXPECT_TRUE(qbk::test::pump_ui_until([&] { return second.try_wait().has_value(); }, 10s));
    // Exit status 0 means that the caller got a proper reply, not just that the call was
    // delivered.
    EXPECT_EQ(second.try_wait(), 0);
  }
  EXPECT_TRUE(qbk::test::pump_ui_until([&] { return activations.size() == 2; }, 10s));
  // A plain Activate reaches the callback as an empty id, and the order of the calls is kept.
  EXPECT_EQ(activations, (std::vector<std::string>{"", "launch-3_TIME44"}));
}

}  // namespace
