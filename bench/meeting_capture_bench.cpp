// What a running meeting capture costs, thread by thread, on the test sound
// server (scripts/desktop-env.sh): speech plays into a 48 kHz stereo float
// sink (the meeting's output device, heard through its monitor) and into the
// fake microphone, while the capture writes both tracks, fills the live
// sample buffer and the meeting meter sends "meeting-volume". Over
// QBK_MEETING_BENCH_SECONDS (default 10; the goal is stated for 60), after
// one second of settling, each thread of this process is read from
// /proc/self/task/<tid>: CPU time (schedstat, in ns) as a share of one core,
// and wake-ups per second (voluntary context switches: each is a sleep that
// something ended). Goal: at most 1 % of a core for all of them together.
//
// QBK_BENCH_BASELINE=<another build's meeting_capture_bench> runs that
// build's capture in a child process before each of this build's, for
// QBK_BENCH_RUNS rounds (default 3), and prints the medians side by side
// with their ratio (the machine is shared: rounds taken back to back
// compare, figures of different runs do not). The other build must carry
// this file (copy it into an older tree before building its bench).
// QBK_MEETING_BENCH_PLAYER_LATENCY_MS plays the speech with that latency, as
// a call application does; the sound server then renders the meeting's sink,
// and so its monitor, in blocks of that length.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "audio/recording.hpp"
#include "audio/wav.hpp"
#include "bridge/events.hpp"
#include "meeting_capture/capture.hpp"
#include "shell/level_meters.hpp"
#include "support/child_process.hpp"
#include "support/null_sink.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct thread_counters {
  std::string name;
  double cpu_s = 0;             // on the CPU since the thread began
  std::uint64_t voluntary = 0;  // sleeps that ended: wake-ups
};

// Every thread of this process now, by thread id.
std::map<int, thread_counters> read_threads() {
  std::map<int, thread_counters> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    const int tid = std::atoi(e.path().filename().c_str());
    thread_counters t;
    t.name = read_text(e.path() / "comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    std::istringstream sched(read_text(e.path() / "schedstat"));
    double ns = 0;
    if (!(sched >> ns)) continue;  // the thread ended meanwhile
    t.cpu_s = ns / 1e9;
    std::istringstream status(read_text(e.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::stoull(line.substr(24));
    }
    out[tid] = t;
  }
  return out;
}

// The row a thread is shown in: the same for the same work in any build.
// The capture's new threads are the sound server's loop threads (libpulse
// names them "threaded-ml" unless told otherwise) and the capture thread
// itself, whatever it is called; GLib's own threads serve the keep-awake
// hold's D-Bus calls.
std::string thread_role(int tid, const thread_counters& t, const std::map<int, thread_counters>& before_start) {
  if (t.name == "gmain" || t.name == "gdbus") return "GLib (D-Bus)";
  // The bench starts the level meter before the capture and nothing else.
  if (before_start.contains(tid)) return "level meter";
  if (t.name == "threaded-ml" || t.name == "qbk-tracks") return "sound-server loop";
  return "capture thread";
}
struct row {
  double cpu_pct = 0;
  double wakeups_per_s = 0;
  int threads = 0;
};
using figures = std::map<std::string, row>;  // by role; "all" is the sum

// Speech of a given length for the sound server to play: espeak-ng's
// sentence repeated.
std::optional<fs::path> speech_clip(const fs::path& dir, int seconds) {
  const fs::path one = dir / "sentence.wav", all = dir / "speech.wav";
  const std::string cmd = "espeak-ng -s 150 -w '" + one.string() +
                          "' 'Could you send me the figures for the second quarter before Friday, please?' "
                          ">/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  auto reader = qbk::audio::wav_file_reader::open(one);
  if (!reader) return std::nullopt;
  std::vector<std::int16_t> sentence;
  while (auto s = reader->next_i16()) {
    if (!*s) break;
    sentence.push_back(**s);
  }
  auto writer = qbk::audio::wav_file_writer::create(all, reader->spec());
  if (!writer || sentence.empty()) return std::nullopt;
  const std::uint64_t total = static_cast<std::uint64_t>(seconds) * reader->spec().sample_rate;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (!writer->write_sample(sentence[i % sentence.size()])) return std::nullopt;
  }
  if (!writer->finalize()) return std::nullopt;
  return all;
}

std::unique_ptr<qbk::test::child_process> play(const std::string& device, const fs::path& clip) {
  std::vector<std::string> argv = {"paplay", "--device=" + device};
  if (const char* ms = std::getenv("QBK_MEETING_BENCH_PLAYER_LATENCY_MS")) {
    argv.push_back(std::string("--latency-msec=") + ms);
  }
  argv.push_back(clip.string());
  return std::make_unique<qbk::test::child_process>(argv);
}

// One capture of `seconds` in this process, measured thread by thread.
// Empty with `why` set when it could not run.
figures measure_capture(int seconds, std::string& why) {
  qbk::test::scoped_data_home home;
  const fs::path dir = home.root() / "bench-audio";
  fs::create_directories(dir);
  auto clip = speech_clip(dir, seconds + 10);
  if (!clip) {
    why = "espeak-ng could not make the speech clip";
    return {};
  }
  qbk::test::null_sink sink("bench_meeting", "format=float32le rate=48000 channels=2");
  if (!sink.loaded) {
    why = "the sound server did not take the bench's sink";
    return {};
  }
  const std::optional<std::uint32_t> index = sink.index();
  auto meeting_speech = play(sink.name, *clip);
  auto mic_speech = play(std::getenv("QBK_FAKE_MIC_SINK"), *clip);
  qbk::bridge::set_event_sink([](const std::string&, const json&, const std::optional<std::string>&) {});
  auto meter = qbk::shell::start_level_meter(
      qbk::shell::meeting_level_meter(qbk::audio::meeting_capture_active, qbk::audio::system_audio_level), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the meter's thread is up

  const auto before_start = read_threads();
  auto id = qbk::meeting_capture::start_meeting_capture(index, "bench", "bench");
  if (!id) {
    why = id.error().message;
    if (meter) meter->stop();
    qbk::bridge::set_event_sink({});
    return {};
  }
  // Past the start's own work and the first block of a fresh sink.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  const auto first = read_threads();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto last = read_threads();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto stopped = qbk::meeting_capture::stop_meeting_capture(*id);
  if (meter) meter->stop();
  qbk::bridge::set_event_sink({});
  if (!stopped) {
    why = stopped.error().message;
    return {};
  }

  figures out;
  for (const auto& [tid, t1] : last) {
    if (tid == ::getpid() || !first.contains(tid)) continue;  // the sleeping main thread; none that came and went
    const auto& t0c = first.at(tid);
    auto& r = out[thread_role(tid, t1, before_start)];
    r.cpu_pct += 100.0 * (t1.cpu_s - t0c.cpu_s) / wall;
    r.wakeups_per_s += static_cast<double>(t1.voluntary - t0c.voluntary) / wall;
    ++r.threads;
  }
  row all;
  for (const auto& [role, r] : out) {
    all.cpu_pct += r.cpu_pct;
    all.wakeups_per_s += r.wakeups_per_s;
    all.threads += r.threads;
  }
  out["all"] = all;
  return out;
}

json to_json(const figures& f) {
  json j = json::object();
  for (const auto& [role, r] : f) j[role] = {r.cpu_pct, r.wakeups_per_s, r.threads};
  return j;
}

figures from_json(const json& j) {
  figures f;
  for (const auto& [role, v] : j.items()) f[role] = row{v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<int>()};
  return f;
}

// One capture in the other build's bench; empty when it failed.
figures measure_baseline(const std::string& binary, int seconds) {
  const fs::path out = fs::temp_directory_path() / fmt::format("qbk-meeting-bench-{}.json", ::getpid());
  std::error_code ec;
  fs::remove(out, ec);
  const std::string cmd = fmt::format(
      "env -u QBK_BENCH_BASELINE QBK_BENCH_RUNS=1 QBK_MEETING_BENCH_SECONDS={} QBK_MEETING_BENCH_FIGURES_TO='{}' '{}' "
      "--benchmark_filter=BM_MeetingCaptureThreads >/dev/null",
      seconds, out.string(), binary);
  if (std::system(cmd.c_str()) != 0) return {};
  auto j = json::parse(read_text(out), nullptr, false);
  fs::remove(out, ec);
  if (j.is_discarded() || !j.is_object()) return {};
  return from_json(j);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median over the runs of each role's figures.
figures medians(const std::vector<figures>& runs) {
  struct columns {
    std::vector<double> cpu, wakeups;
    int threads = 0;
  };
  std::map<std::string, columns> by_role;
  for (const auto& f : runs)
    for (const auto& [role, r] : f) {
      by_role[role].cpu.push_back(r.cpu_pct);
      by_role[role].wakeups.push_back(r.wakeups_per_s);
      by_role[role].threads = std::max(by_role[role].threads, r.threads);
    }
  figures out;
  for (auto& [role, v] : by_role) out[role] = row{median(v.cpu), median(v.wakeups), v.threads};
  return out;
}

void print_table(int seconds, const std::vector<figures>& mine, const std::vector<figures>& base) {
  const auto m = medians(mine);
  const auto b = medians(base);
  std::vector<std::string> roles;
  for (const auto* f : {&b, &m})
    for (const auto& [role, r] : *f)
      if (role != "all" && std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(role);
  roles.push_back("all");
  auto cell = [](const figures& f, const std::string& role) {
    auto it = f.find(role);
    return it == f.end() ? std::string(28, ' ')
                         : fmt::format("{:7.3f} % {:7.1f}/s  ({})", it->second.cpu_pct, it->second.wakeups_per_s,
                                       it->second.threads);
  };
  std::printf("\nmeeting capture threads, %d s of speech on both tracks, median of %zu run(s)\n", seconds,
              mine.size());
  std::printf("%-26s %-30s %-30s %s\n", "thread", base.empty() ? "" : "baseline: CPU, wake-ups (threads)",
              "this build: CPU, wake-ups (threads)", base.empty() ? "" : "CPU ratio");
  for (const auto& role : roles) {
    std::string ratio;
    if (!base.empty() && b.contains(role) && m.contains(role) && b.at(role).cpu_pct > 0) {
      ratio = fmt::format("{:.2f}", m.at(role).cpu_pct / b.at(role).cpu_pct);
    }
    std::printf("%-26s %-30s %-30s %s\n", role == "all" ? "all (goal at most 1 %)" : role.c_str(),
                base.empty() ? "" : cell(b, role).c_str(), cell(m, role).c_str(), ratio.c_str());
  }
  auto spread = [](const std::vector<figures>& runs) {
    std::string s;
    for (const auto& f : runs) s += fmt::format(" {:.3f}", f.count("all") ? f.at("all").cpu_pct : 0.0);
    return s;
  };
  if (!base.empty()) std::printf("runs, baseline (%%):%s\n", spread(base).c_str());
  std::printf("runs, this build (%%):%s\n", spread(mine).c_str());
  std::fflush(stdout);
}

void BM_MeetingCaptureThreads(benchmark::State& state) {
  if (!std::getenv("QBK_FAKE_MIC_SINK")) {
    state.SkipWithError("needs the test sound server (source scripts/desktop-env.sh; qbk_desktop_start)");
    return;
  }
  const int seconds = env_int("QBK_MEETING_BENCH_SECONDS", 10);
  const int runs = env_int("QBK_BENCH_RUNS", 3);
  const char* baseline = std::getenv("QBK_BENCH_BASELINE");
  std::vector<figures> mine, base;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      if (baseline) {
        auto b = measure_baseline(baseline, seconds);
        if (b.empty()) {
          state.SkipWithError("the baseline's bench failed");
          return;
        }
        base.push_back(std::move(b));
      }
      std::string why;
      auto f = measure_capture(seconds, why);
      if (f.empty()) {
        state.SkipWithError(why.c_str());
        return;
      }
      mine.push_back(std::move(f));
    }
  }
  if (const char* to = std::getenv("QBK_MEETING_BENCH_FIGURES_TO")) {
    std::ofstream(to) << to_json(mine.front()).dump();
    return;
  }
  print_table(seconds, mine, base);
  const auto m = medians(mine);
  state.counters["cpu_pct_of_one_core"] = m.at("all").cpu_pct;
  state.counters["wakeups_per_s"] = m.at("all").wakeups_per_s;
  if (!base.empty()) state.counters["baseline_cpu_pct"] = medians(base).at("all").cpu_pct;
}

BENCHMARK(BM_MeetingCaptureThreads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
