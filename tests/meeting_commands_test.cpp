// The meeting library's commands through the dispatcher, as the pages call
// them: work that grows with the length or the number of meetings never
// holds the one thread that answers the settings, and nothing planted in the
// meetings folder holds any thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "audio/wav.hpp"
#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "config/commands.hpp"
#include "meeting/commands.hpp"
#include "meeting/files.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string k_id = "6f1c3a52-8d0e-4c55-9a51-2b7f7c1d0e11";

// A command sent through `through` without waiting; its answer arrives later.
std::future<qbk::bridge::command_reply> send(const qbk::bridge::command_dispatcher& through, std::string_view name,
                                             const json& args) {
  auto p = std::make_shared<std::promise<qbk::bridge::command_reply>>();
  auto f = p->get_future();
  through.dispatch("main", name, args, [p](qbk::bridge::command_reply r) { p->set_value(std::move(r)); });
  return f;
}

// The meeting's commands declared with `meeting`, beside the settings ones
// (whose thread the library's work must leave free).
std::vector<qbk::bridge::command_declaration> meeting_and_settings_commands(qbk::meeting::recorder& meeting) {
  auto all = qbk::meeting::meeting_commands(meeting);
  for (auto& d : qbk::config::config_commands()) all.push_back(std::move(d));
  return all;
}

// Two speakers talking across `hours` of mono 16 kHz audio.
json turns_across(double hours) {
  json out = json::array();
  const double end = hours * 3600;
  for (double t = 0; t + 10 < end; t += end / 40) {
    out.push_back({{"speaker", static_cast<int>(t / (end / 40)) % 2}, {"text", "x"}, {"start", t}, {"end", t + 10}});
  }
  return out;
}

class MeetingCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    meeting = new qbk::meeting::recorder;
    commands = new qbk::bridge::command_dispatcher(meeting_and_settings_commands(*meeting));
  }
  static void TearDownTestSuite() {
    commands->shut_down();
    delete commands;
    commands = nullptr;
    delete meeting;
    meeting = nullptr;
  }
  void SetUp() override {
    dir = home.program_dir() / "meetings";
    fs::create_directories(dir);
  }
  // A track of `hours` as the capture leaves it; sparse, so it costs no disk.
  fs::path long_track(double hours) {
    const fs::path p = dir / (k_id + ".wav");
    const auto samples = static_cast<std::uint32_t>(hours * 3600 * 16000);
    auto header = qbk::audio::wav_header(qbk::audio::wav_spec{}, samples * 2);
    qbk::test::write_file(p, std::string(header.begin(), header.end()));
    fs::resize_file(p, header.size() + std::uint64_t{samples} * 2);
    return p;
  }
  // The suite's meeting recorder, and the commands declared with it.
  static inline qbk::meeting::recorder* meeting = nullptr;
  static inline qbk::bridge::command_dispatcher* commands = nullptr;
  qbk::test::scoped_data_home home;
  fs::path dir;
};

TEST_F(MeetingCommands, SettingsAnswerWhileTheLibraryWorks) {
  const fs::path track = long_track(3);
  std::future<qbk::bridge::command_reply> listing;
  {
    // Held as a long rewrite of the index holds it: the list waits for it.
    auto busy = meeting->files().lock();
    listing = send(*commands, "get_meetings", json::object());
    auto settings = qbk::test::call(*commands, "main", "load_config");
    EXPECT_TRUE(settings.ok) << settings.error;
    // The clips of a three-hour meeting come from the stretches they need.
    auto clips = qbk::test::call(*commands, "main", "extract_speaker_clips", {{"wavPath", track.string()}, {"utterances", turns_across(3)}});
    ASSERT_TRUE(clips.ok) << clips.error;
    EXPECT_EQ(clips.value.size(), 2u);
    EXPECT_EQ(listing.wait_for(0s), std::future_status::timeout) << "the list waits for the index";
  }
  ASSERT_EQ(listing.wait_for(30s), std::future_status::ready);
  auto list = listing.get();
  EXPECT_TRUE(list.ok) << list.error;
}

TEST_F(MeetingCommands, APipeNamedAsATrackHoldsNothing) {
  const fs::path fifo = dir / (k_id + ".wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto clips = send(*commands, "extract_speaker_clips", {{"wavPath", fifo.string()}, {"utterances", turns_across(0.1)}});
  auto settings = qbk::test::call(*commands, "main", "load_config");
  EXPECT_TRUE(settings.ok) << settings.error;
  if (clips.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "extract_speaker_clips waits on the pipe";
    // Let a reader stuck in the open go: it sees the end at once.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    clips.wait();
    return;
  }
  auto answer = clips.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "Failed to open WAV: not a regular file");
}

}  // namespace
