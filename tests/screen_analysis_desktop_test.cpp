// Screen analysis on a private X server with two monitors laid out by
// RandR: the monitor list, the capture of the chosen monitor (a known
// pattern: red on the left monitor, blue on the right) and the request the
// backend peer receives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "interview/assistant.hpp"
#include "interview/commands.hpp"
#include "platform/screen_capture.hpp"
#include "screen_analysis/screen_analysis.hpp"
#include "support/child_process.hpp"
#include "support/command_call.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_data_home.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qbk::platform::screen_monitor;
namespace sa = qbk::screen_analysis;
using namespace std::chrono_literals;

// The headers the call sets itself, in the order sent (the client adds Host,
// Accept and Content-Length around them).
std::vector<std::string> own_headers(const qbk::test::recorded_request& r) {
  std::vector<std::string> out;
  for (const auto& n : r.header_names())
    if (n.starts_with("X-") || n == "Content-Type") out.push_back(n);
  return out;
}

// The size in a JPEG's start-of-frame segment.
std::pair<int, int> jpeg_size(const std::string& b) {
  std::size_t off = 2;
  while (off + 9 < b.size()) {
    auto marker = static_cast<unsigned char>(b[off + 1]);
    int len = (static_cast<unsigned char>(b[off + 2]) << 8) | static_cast<unsigned char>(b[off + 3]);
    if (marker >= 0xc0 && marker <= 0xc3) {
      int h = (static_cast<unsigned char>(b[off + 5]) << 8) | static_cast<unsigned char>(b[off + 6]);
      int w = (static_cast<unsigned char>(b[off + 7]) << 8) | static_cast<unsigned char>(b[off + 8]);
      return {w, h};
    }
    off += 2 + len;
  }
  return {0, 0};
}

class ScreenAnalysisDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A server of our own: the shared test display keeps its one monitor.
    server = new qbk::test::child_process(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x600x24", "-nolisten", "tcp", "-noreset"});
    auto number = server->read_line(10s);
    ASSERT_TRUE(number) << "Xvfb did not start";
    display = new qbk::test::scoped_env("DISPLAY", ":" + *number);

    // Left 800 px red, right 800 px blue: a 1600 x 1 bitmap tiled over the root.
    bitmap = new qbk::test::temp_dir();
    std::ofstream xbm(bitmap->path() / "halves.xbm");
    // Xlib's bitmap reader wants the values apart from the braces.
    xbm << "#define halves_width 1600\n#define halves_height 1\nstatic unsigned char halves_bits[] = {\n   ";
    for (int i = 0; i < 200; ++i) xbm << (i ? ", " : "") << (i < 100 ? "0xff" : "0x00");
    xbm << " };\n";
    xbm.close();
    auto root = qbk::test::run_command(
        {"xsetroot", "-bitmap", (bitmap->path() / "halves.xbm").string(), "-fg", "#ff0000", "-bg", "#0000ff"});
    ASSERT_EQ(root.status, 0) << root.out;
    for (auto spec : {std::vector<std::string>{"xrandr", "--setmonitor", "LEFT", "800/211x600/158+0+0", "none"},
                      std::vector<std::string>{"xrandr", "--setmonitor", "RIGHT", "800/211x600/158+800+0", "none"}}) {
      auto r = qbk::test::run_command(spec);
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }
  static void TearDownTestSuite() {
    delete display;
    delete server;
    delete bitmap;
  }

  static std::vector<screen_monitor> monitors() {
    auto list = qbk::platform::list_screen_monitors();
    EXPECT_TRUE(list) << list.error().describe();
    return list ? *list : std::vector<screen_monitor>{};
  }
  static const screen_monitor* at_x(const std::vector<screen_monitor>& list, int x, std::uint32_t width) {
    for (const auto& m : list)
      if (m.x == x && m.width == width) return &m;
    return nullptr;
  }

  static inline qbk::test::child_process* server = nullptr;
  static inline qbk::test::scoped_env* display = nullptr;
  static inline qbk::test::temp_dir* bitmap = nullptr;
};

TEST_F(ScreenAnalysisDesktopTest, ListsTheMonitorsRandrKnows) {
  auto list = monitors();
  const screen_monitor* left = at_x(list, 0, 800);
  const screen_monitor* right = at_x(list, 800, 800);
  ASSERT_TRUE(left && right) << "monitors: " << list.size();
  EXPECT_EQ(left->height, 600u);
  EXPECT_NE(left->id, right->id);
  EXPECT_NE(left->id, 0u);
  EXPECT_EQ(sa::monitor_info(*right).name, "Display " + std::to_string(right->id));
}

TEST_F(ScreenAnalysisDesktopTest, CapturesOnlyTheChosenMonitor) {
  auto list = monitors();
  for (auto [x, red, blue] : std::vector<std::tuple<int, int, int>>{{0, 255, 0}, {800, 0, 255}}) {
    const screen_monitor* m = at_x(list, x, 800);
    ASSERT_TRUE(m);
    auto pic = qbk::platform::capture_screen_monitor(*m);
    ASSERT_TRUE(pic) << pic.error().describe();
    ASSERT_EQ(pic->width, 800u);
    ASSERT_EQ(pic->height, 600u);
    for (std::size_t px : {std::size_t{0}, std::size_t{799}, std::size_t{600 * 800 - 1}, std::size_t{300 * 800 + 400}}) {
      const std::uint8_t* p = &pic->pixels[px * 4];
      EXPECT_EQ(int(p[0]), red) << "x " << x << " pixel " << px;
      EXPECT_EQ(int(p[1]), 0);
      EXPECT_EQ(int(p[2]), blue);
      EXPECT_EQ(int(p[3]), 255);
    }
  }
}

TEST_F(ScreenAnalysisDesktopTest, SendsTheChosenMonitorWithTheProfileToTheBackend) {
  qbk::test::fake_backend backend;
  backend.script("POST", "/api/copilot/screen-analyze", {{200, R"({"answer":"  A blue screen.\n"})"}});
  auto list = monitors();
  const screen_monitor* right = at_x(list, 800, 800);
  ASSERT_TRUE(right);

  sa::screen_request r;
  r.email = "ada@example.com";
  r.token = "tok-secret";
  r.session_id = "";
  r.prompt = std::string(600, 'p');
  r.about_me = std::string(1300, 'a');
  r.resume = std::string(2400, 'r');
  r.job_description = "Build things";
  r.mode = "Manager";
  r.backend_url = backend.base_url();
  auto answer = sa::capture_and_analyze(right->id, r);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "A blue screen.");

  auto reqs = backend.requests_to("/api/copilot/screen-analyze");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(own_headers(reqs[0]),
            (std::vector<std::string>{"X-Email", "X-Token", "X-Interview-Session", "Content-Type"}));
  EXPECT_EQ(reqs[0].header("X-Interview-Session"), "");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Compact, keys in ascending order, texts cut to their limits.
  json body = json::parse(reqs[0].body);
  EXPECT_EQ(reqs[0].body, body.dump());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"about_me", "image_base64", "job_description", "mode", "prompt", "resume"}));
  EXPECT_TRUE(reqs[0].body.starts_with(R"({"about_me":")"));
  EXPECT_EQ(body["prompt"], std::string(500, 'p'));
  EXPECT_EQ(body["about_me"], std::string(1200, 'a'));
  EXPECT_EQ(body["resume"], std::string(2400, 'r'));
  EXPECT_EQ(body["mode"], "Manager");
  auto jpeg = qbk::common::base64_decode(body["image_base64"].get<std::string>());
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xff);
  EXPECT_EQ(jpeg_size(*jpeg), (std::pair<int, int>{800, 600}));

  // An id no monitor has: the primary one, else the first in the list.
  backend.clear_requests();
  ASSERT_TRUE(sa::capture_and_analyze(0xfffffff0u, r));
  auto fallback = sa::choose_monitor(list, 0xfffffff0u);
  auto sent = json::parse(backend.requests_to("/api/copilot/screen-analyze").at(0).body);
  auto image = qbk::common::base64_decode(sent["image_base64"].get<std::string>());
  // Flat colour fits at the first width: 1280 wide, or the monitor's own size.
  int want_w = static_cast<int>(std::min<std::uint32_t>(fallback->width, 1280));
  int want_h = fallback->width > 1280 ? static_cast<int>(std::round(1280.0f / fallback->width * fallback->height))
                                      : static_cast<int>(fallback->height);
  EXPECT_EQ(jpeg_size(*image), (std::pair<int, int>{want_w, want_h}));

  // A 401 is read as any reply: the backend's error is the text, not the
  // end of the session.
  backend.script("POST", "/api/copilot/screen-analyze", {{401, R"({"error":"Invalid token"})"}});
  auto refused = sa::capture_and_analyze(right->id, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "VPS error: Invalid token");

  // A failing send.
  backend.stop();
  auto down = sa::capture_and_analyze(right->id, r);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message.starts_with("VPS request failed: ")) << down.error().message;
}

TEST_F(ScreenAnalysisDesktopTest, ACaptureCarriesTheSessionOfTheRunningInterview) {
  qbk::test::scoped_data_home home;
  qbk::test::fake_backend backend;
  backend.script("POST", "/api/copilot/screen-analyze", {{200, R"({"answer":"ok"})"}, {200, R"({"answer":"ok"})"}});
  // Read once per process, at the first command that needs it: none before.
  qbk::test::scoped_env url("QUILLBROOK_BACKEND_URL", backend.base_url());
  qbk::meeting::recorder meeting;
  qbk::interview::assistant copilot(meeting);
  qbk::interview::connect_interview(copilot, meeting);
  // The source must not outlive the assistant it reads, whatever the way out.
  struct forget_source {
    ~forget_source() { sa::set_interview_session_source({}); }
  } forget;
  const json args = {{"monitorId", 0}, {"email", "ada@example.com"}, {"token", "tok-secret"}};

  const std::string sid = "5a1f0c2e-7b3d-4c8e-9f10-2a3b4c5d6e7f";
  copilot.install_interview_for_testing(
      {"capture-1", sid, "Build things", "ada@example.com", std::make_shared<std::atomic<bool>>(false)});
  auto during = qbk::test::call("copilot", "capture_and_analyze_screen", args);
  ASSERT_TRUE(during.ok) << during.error;
  (void)copilot.stop_interview_checked(std::nullopt);
  auto after = qbk::test::call("copilot", "capture_and_analyze_screen", args);
  ASSERT_TRUE(after.ok) << after.error;

  auto reqs = backend.requests_to("/api/copilot/screen-analyze");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("X-Interview-Session"), sid);
  EXPECT_EQ(reqs[1].header("X-Interview-Session"), "");
}

}  // namespace
