// Quillbrook: the process the user starts.
//
// Start-up order: the move from the former program folder (before anything
// else can create the program folder), the single-instance hand-over, the
// shell, then setup (tray, `main`, settings and recordings, hotkeys, desktop
// session watcher, level meters), then the loop on this thread (which builds the
// other windows once `main`'s page is ready) until the tray's "Quit", a
// page's process exit or restart, SIGTERM or SIGINT. Every way out after the
// shell started goes through shut_down.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/hotkey_wiring.hpp"
#include "app/modules.hpp"
#include "audio/recording.hpp"
#include "bridge/dispatch.hpp"
#include "common/log.hpp"
#include "config/app_data.hpp"
#include "config/commands.hpp"
#include "config/config.hpp"
#include "hotkey/hotkey_system.hpp"
#include "interview/assistant.hpp"
#include "meeting/capture.hpp"
#include "meeting/unfinished.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "platform/process_limits.hpp"
#include "platform/process_signals.hpp"
#include "platform/single_instance.hpp"
#include "platform/thread_name.hpp"
#include "platform/tray.hpp"
#include "platform/web_shell.hpp"
#include "desktop_session/watcher.hpp"
#include "shell/level_meters.hpp"
#include "shell/shell.hpp"
#include "transcription/unsaved.hpp"
#include "tray/tray.hpp"
#include "updater/updater.hpp"
#include "qbk_version.hpp"

namespace {

using namespace qbk;

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// What start-up started that the exit has to stop, and the owners of the
// concerns that live until it.
struct running_app {
  running_app(audio::dictation_recorder& d, meeting::recorder& m) : dictation(d), meeting(m), interview(m) {}
  // The owners of the recordings: created before the commands that drive
  // them, stopped in shut_down, destroyed after the loop.
  audio::dictation_recorder& dictation;
  meeting::recorder& meeting;
  // The copilot, which listens to the meeting recorder's capture.
  interview::assistant interview;
  // The sign-in's loopback listeners and their watchers.
  oauth_loopback::signin_listeners signin;
  // The updater's thread and the release it has on offer.
  updater::update_runner updates;
  // The pages' commands: created before the shell, refused first at exit.
  std::unique_ptr<bridge::command_dispatcher> commands;
  bool hotkeys = false;
  std::unique_ptr<desktop_session::watcher> desktop_session;
  std::vector<std::unique_ptr<shell::level_meter_thread>> level_meters;
  // The recovery of what the last run left in the meetings folder: its
  // work grows with the leftovers, so it runs beside the loop.
  std::thread meeting_recovery;
};

// The exit, in this order; each step needs what the later ones take away.
//  1. Refuse new commands: queued ones are answered "Quillbrook is closing.",
//     running ones get a grace period (they may still use windows and
//     settings), and the command threads are joined.
//  2. Stop and join the threads that start work or send events, callers
//     before callees: the desktop session watcher (it heals the hotkey
//     system), the level meters, the dictation's stream and automatic-stop
//     timer, a running meeting capture (its tracks are finalised) with its
//     live transcript and the meeting answers, the hotkey threads (event,
//     heartbeat, key hook, registrar), the interview copilot's threads (the
//     interview is ended), the updater's thread and the sign-in watchers.
//     Each owner waits for its threads up to the grace; a backend call, a
//     download or a stream's close still running past it counts as a thread
//     let go.
//  3. Drain the ui queue: answers and events already posted reach the pages.
//  4. Save `main`'s window state and destroy the windows.
//  5. Close what is left: the tray's icon on the bus.
//  6. A restart (after an update install) gives the single-instance name back
//     and starts the installed program in this process's place.
// No std::thread of ours is joinable after this, so the static destructors
// that follow have nothing to wait for.
int shut_down(running_app& app, int code) {
  const std::size_t let_go = app.commands ? app.commands->shut_down() : 0;

  constexpr auto grace = std::chrono::seconds(2);
  if (app.desktop_session) app.desktop_session->stop();
  for (auto& meter : app.level_meters) meter->stop();
  app.dictation.stop_threads();
  if (app.meeting_recovery.joinable()) app.meeting_recovery.join();
  std::size_t threads_let_go = app.meeting.stop_capture_threads(grace);
  if (app.hotkeys) hotkey::shutdown_hotkeys();
  threads_let_go += app.interview.stop(grace);
  threads_let_go += app.updates.stop(grace);
  threads_let_go += app.signin.stop(grace);

  shell::close_shell();
  tray::remove_tray();

  if (auto program = shell::take_restart_request()) {
    common::log_line(fmt::format("[shell] restarting as {}", program->string()));
    platform::release_single_instance();
    std::fflush(nullptr);
    auto r = platform::restart_process(*program);
    // Everything is already closed: the only way left is out.
    std::fprintf(stderr, "Quillbrook could not restart: %s\n", r.error().describe().c_str());
    code = 1;
  }

  if (let_go > 0 || threads_let_go > 0) {
    // A command past its grace (a long upload), or an owner's thread in a
    // backend call, a download or a stream's close, still runs on a thread
    // that was let go; the owners' and the static destructors would pull
    // its state away under it.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

// What --help prints; the manual page says the same.
constexpr const char* k_usage =
    "Usage: quillbrook [OPTION]\n"
    "Starts the Quillbrook desktop assistant, or shows the window of the one\n"
    "already running. It is set up from its settings screens.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n";

// The options that answer and exit, before anything else runs: no display,
// session bus or program folder is touched. Other arguments are ignored as
// before (the web driver starts the program with one of its own).
std::optional<int> answer_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("quillbrook %s\n", QBK_VERSION);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(k_usage, stdout);
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = answer_option(argc, argv)) return std::fflush(stdout) == 0 ? *code : 1;

  // Before anything opens a descriptor or starts a thread: a burst of
  // sockets (a sign-in listener's idle connections) must not leave the
  // settings reads without one. Nothing is logged yet: a file line would
  // create the program folder before the move below.
  if (auto r = platform::raise_open_file_limit(); !r)
    std::fprintf(stderr, "Quillbrook: could not raise the open-file limit: %s\n", r.error().describe().c_str());

  // The former product's folder moves first: the single-instance check's log
  // line, the web view's data folder and every later step create the program
  // folder, and an existing program folder is the migration's only guard.
  config::migrate_app_data();

  // A second start hands over to the running instance (which shows its window).
  if (tray::hand_over_to_running_instance()) return 0;
  // Only now, as the one instance: an update download of a running one is not stale.
  if (auto program = platform::executable_path()) updater::remove_stale_downloads(*program);

  shell::shell_options options;
  options.automation = env_is_one("QUILLBROOK_AUTOMATION");
  options.console_to_stdout = env_is_one("QUILLBROOK_CONSOLE");
  options.startup_timing = env_is_one("QUILLBROOK_STARTUP_TIMING");
  options.hand_off_timing = env_is_one("QUILLBROOK_HAND_OFF_TIMING");

  // Live until main returns, past `app` and its dispatcher: the commands,
  // the meters, the hotkey and the activity probes hold references to them
  // until shut_down has stopped them.
  audio::dictation_recorder dictation;
  meeting::recorder meeting;
  running_app app(dictation, meeting);
  app.commands = app::make_command_dispatcher({dictation, meeting, app.interview, app.signin, app.updates});
  options.commands = app.commands.get();
  // A hold of the dictation key starts and ends the recording.
  dictation.set_dictation_trigger(app::hotkey_dictation_trigger());

  if (auto r = shell::start_shell(options); !r) {
    std::fprintf(stderr, "Quillbrook could not run: %s\n", r.error().describe().c_str());
    return 1;
  }
  // A session logout (SIGTERM) or Ctrl+C (SIGINT) ends the loop like "Quit":
  // the handler runs on this thread from the loop, once setup is done.
  platform::handle_termination_signals([](int signal) {
    common::log_line(fmt::format("[shell] {} received, quitting", signal == SIGINT ? "SIGINT" : "SIGTERM"));
    shell::request_exit(0);
  });

  auto stop_with = [&app](const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return shut_down(app, 1);
  };

  // Setup, in this order. The tray comes before the first window: building
  // `main` makes the web context and starts the web process (a few hundred
  // milliseconds without a loop turn), and the tray's registration with the
  // desktop's tray host, a few bus round trips, need not wait for that. A
  // host answers within milliseconds; the bound is for one that never does.
  // Not under automation: the driver's session, answered from the loop, asks
  // for `main` as its first browsing context and fails if `main` is not there.
  if (auto r = tray::setup_tray([] { shell::request_exit(0); }); !r) {
    return stop_with(fmt::format("Failed to set up system tray: {}", r.error().describe()));
  }
  if (!options.automation) platform::tray_wait_for_host(std::chrono::milliseconds(150));
  if (auto r = shell::create_main_window(); !r) {
    return stop_with(fmt::format("Quillbrook could not run: {}", r.error().describe()));
  }
  // Settings that could not be read leave the recordings alone: the
  // default period may be shorter than the user's.
  if (auto settings = config::read_config_at_start()) {
    config::purge_old_audio(settings->audio_retention_days);
    // Dictations whose words the last run did not save (it ended during the
    // upload): to the history, to be transcribed again.
    transcription::recover_unsaved_dictations();
  }
  // Listed here, before any command runs: a capture started while the
  // recovery works is not among what it looks at.
  {
    // The library's reads wait for it (meeting_files::wait_for_recovery).
    meeting.files().recovering();
    auto recover = [&meeting, scan = meeting::scan_meetings_folder()] {
      platform::name_this_thread("qbk-recovery");
      try {
        meeting::repair_unfinished_tracks(scan.tracks);
        meeting::recover_unfinished_meetings(meeting.files(), scan);
      } catch (const std::exception& e) {
        // Out of memory: the library is read as it is.
        common::log_line(std::string("[meeting] the recovery of unfinished meetings failed: ") + e.what());
      }
      meeting.files().recovered();
    };
    try {
      app.meeting_recovery = std::thread(recover);
    } catch (const std::system_error& e) {
      common::log_line(std::string("[meeting] recovering unfinished meetings on the ui thread: ") + e.what());
      recover();
    }
  }
  hotkey::hotkey_services hotkeys;
  hotkeys.set_recording_indicator = tray::set_recording_indicator;
  hotkeys.overlay = app::overlay_window_ops();
  hotkeys.force_answer = [&app] { app.interview.force_interview_answer_hotkey(); };
  if (auto r = hotkey::init_hotkeys(std::move(hotkeys)); !r) {
    return stop_with(fmt::format("Failed to setup app: {}", r.error().describe()));
  }
  app.hotkeys = true;
  app.desktop_session = desktop_session::spawn_watcher([](std::string_view reason) { hotkey::self_heal(reason); });
  // The other windows follow `main`'s first screen (from the loop); a
  // failure there ends the loop, and the exit below, with status 1.
  shell::create_setup_windows_after_main([] { return config::read_config().stealth_mode; }, [](const error& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.describe().c_str());
    shell::request_exit(1);
  });

  std::string why;
  for (auto meter : {shell::dictation_level_meter(dictation.recording(), dictation.level(), &dictation.capture_starts()),
                     shell::meeting_level_meter(meeting.capture_active(), meeting.system_audio_level(),
                                                &meeting.capture_starts())}) {
    auto started = shell::start_level_meter(std::move(meter), &why);
    if (!started) return stop_with(fmt::format("failed to spawn thread: {}", why));
    app.level_meters.push_back(std::move(started));
  }

  return shut_down(app, shell::run_shell());
}
