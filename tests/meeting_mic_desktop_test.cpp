// The meeting's microphone track when what it records from goes away, on a
// sound server of the test's own (so that it can be ended): its microphone
// unloaded, or the server itself killed. Each failure is kept as the track's
// error, in words that name what went.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "meeting/mic_track.hpp"
#include "support/child_process.hpp"
#include "support/scoped_data_home.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using qbk::test::child_process;
using qbk::test::run_command;
using qbk::test::scoped_env;
using qbk::test::temp_dir;

// A PulseAudio server with one microphone ("qbk_private_mic", the monitor
// of a null sink remapped as a source) on a socket in a folder of its own.
// The process's clients reach it through PULSE_SERVER while it lives.
class private_sound_server {
 public:
  private_sound_server()
      : socket_(dir_.path() / "native"),
        runtime_("XDG_RUNTIME_DIR", dir_.path().string()),
        // Off the desktop's session bus, whose sound server owns the server's name there.
        bus_("DBUS_SESSION_BUS_ADDRESS", std::nullopt),
        server_({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                 "--log-level=error", "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
                 "--load=module-null-sink sink_name=qbk_private_feed",
                 "--load=module-remap-source master=qbk_private_feed.monitor source_name=qbk_private_mic"}),
        pulse_("PULSE_SERVER", "unix:" + socket_.string()) {
    (void)qbk::test::wait_until([&] { return pactl({"info"}).status == 0; }, 10s, 50ms);
    up_ = pactl({"set-default-source", "qbk_private_mic"}).status == 0;
  }

  bool up() const { return up_; }
  qbk::test::command_result pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"pactl", "-s", "unix:" + socket_.string()});
    return run_command(args, 10s);
  }
  void kill_server() { ::kill(server_.pid(), SIGKILL); }

 private:
  temp_dir dir_;
  std::filesystem::path socket_;
  scoped_env runtime_;
  scoped_env bus_;
  child_process server_;
  scoped_env pulse_;
  bool up_ = false;
};

TEST(MeetingMicTrack, NamesWhatWentWhenTheMicrophoneOrTheSoundServerGoesAway) {
  struct row {
    const char* name;
    std::function<void(private_sound_server&)> take_away;
    const char* error_prefix;
  };
  const row rows[] = {
      {"the microphone is unloaded",
       [](private_sound_server& s) { ASSERT_EQ(s.pactl({"unload-module", "module-remap-source"}).status, 0); },
       "Microphone disconnected or permission was revoked. Check Settings and retry: "},
      {"the sound server is killed", [](private_sound_server& s) { s.kill_server(); },
       "The sound server stopped, so nothing more can be recorded. Start it again, then retry: "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    qbk::test::scoped_data_home home;
    private_sound_server server;
    ASSERT_TRUE(server.up()) << "the private sound server did not start";
    qbk::meeting::session_mic mic;
    auto path = mic.start_session_mic_recording();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_TRUE(mic.session_mic_status());

    r.take_away(server);
    auto status = mic.session_mic_status();
    (void)qbk::test::wait_until(
        [&] {
          status = mic.session_mic_status();
          return !status;
        },
        10s, 20ms);
    ASSERT_FALSE(status) << "the track did not notice";
    EXPECT_EQ(status.error().message.rfind(r.error_prefix, 0), 0u) << status.error().message;
    // What was recorded before is still the track's.
    auto stopped = mic.stop_session_mic_recording();
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_FALSE(mic.active().load());
  }
}

}  // namespace
