// The meeting library's commands as the pages call them, through the
// dispatcher: listing and renaming with an index of many meetings, and the
// speaker clips of a long meeting. Each answer must stay far below the time
// a user waits for a list to show.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/wav.hpp"
#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "common/paths.hpp"
#include "meeting/commands.hpp"
#include "meeting/files.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The meeting's commands, declared with a recorder that lives as long as the bench.
const qbk::bridge::command_dispatcher& meeting_commands() {
  static auto* recorder = new qbk::meeting::recorder;  // never deleted: the commands hold it
  static auto* commands = new qbk::bridge::command_dispatcher(qbk::meeting::meeting_commands(*recorder));
  return *commands;
}

std::string id_of(int i) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i); }

// An index of `n` meetings of ordinary size, as the pipeline writes it.
void write_index(const fs::path& dir, int n) {
  json entries = json::array();
  for (int i = 0; i < n; ++i) {
    entries.push_back({{"meeting_id", id_of(i)},
                       {"title", fmt::format("Weekly sync {}", i)},
                       {"summary", "We went through the release plan, agreed on the dates and split the open items."},
                       {"summary_error", nullptr},
                       {"key_decisions", {"Ship on Friday", "Freeze on Wednesday"}},
                       {"action_items", {"Anna sends the notes", "Bob books the room"}},
                       {"duration_secs", 1805.5},
                       {"timestamp", fmt::format("2026-03-04T15:07:{:02}.{:06}+00:00", i % 60, i)},
                       {"display_time", "Mar 4, 2026 \xc2\xb7 3:07 PM"},
                       {"speaker_count", 3},
                       {"language", {"en"}}});
  }
  qbk::test::write_file(dir / "index.json", entries.dump(2));
}

void BM_ListMeetings(benchmark::State& state) {
  qbk::test::scoped_data_home home;
  const fs::path dir = *qbk::common::meetings_dir();
  write_index(dir, static_cast<int>(state.range(0)));
  (void)qbk::test::call(meeting_commands(), "main", "get_meetings");  // warm: the pools started, the memory mapped
  for (auto _ : state) {
    auto r = qbk::test::call(meeting_commands(), "main", "get_meetings");
    if (!r.ok || r.value.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_ListMeetings)->Arg(100)->Arg(10000)->Arg(60000)->MinTime(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rename reads, changes and rewrites the whole index.
void BM_RenameWithBigIndex(benchmark::State& state) {
  qbk::test::scoped_data_home home;
  const fs::path dir = *qbk::common::meetings_dir();
  write_index(dir, static_cast<int>(state.range(0)));
  (void)qbk::test::call(meeting_commands(), "main", "get_meetings");  // warm
  int n = 0;
  for (auto _ : state) {
    auto r = qbk::test::call(meeting_commands(), "main", "rename_meeting", {{"meetingId", id_of(7)}, {"newTitle", fmt::format("t{}", n++)}});
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_RenameWithBigIndex)->Arg(100)->Arg(60000)->MinTime(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clips of two speakers who talk across a meeting of `hours` (a sparse
// file: the figures are those of reading, not of the disk).
void BM_SpeakerClipsOfALongMeeting(benchmark::State& state) {
  qbk::test::scoped_data_home home;
  const fs::path dir = *qbk::common::meetings_dir();
  const double hours = static_cast<double>(state.range(0));
  const fs::path track = dir / (id_of(1) + ".wav");
  const auto samples = static_cast<std::uint32_t>(hours * 3600 * 16000);
  auto header = qbk::audio::wav_header(qbk::audio::wav_spec{}, samples * 2);
  qbk::test::write_file(track, std::string(header.begin(), header.end()));
  fs::resize_file(track, header.size() + std::uint64_t{samples} * 2);
  json turns = json::array();
  for (int i = 0; i < 200; ++i) {
    const double t = hours * 3600 * i / 200;
    turns.push_back({{"speaker", i % 2}, {"text", "x"}, {"start", t}, {"end", t + 8}});
  }
  for (auto _ : state) {
    auto r = qbk::test::call(meeting_commands(), "main", "extract_speaker_clips", {{"wavPath", track.string()}, {"utterances", turns}});
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_SpeakerClipsOfALongMeeting)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
