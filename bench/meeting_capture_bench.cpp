// What a running meeting capture costs, thread by thread, on the test sound
// server (scripts/desktop-env.sh), and that the dictation microphone beside
// it still delivers as it did.
//
// BM_MeetingCaptureThreads: speech plays into a 48 kHz stereo float sink (the
// meeting's output device, heard through its monitor) and into the fake
// microphone, while the capture writes both tracks, fills the live sample
// buffer and the meeting meter sends "meeting-volume". Over
// QBK_MEETING_BENCH_SECONDS (default 10; the goal is stated for 60), after
// one second of settling, each thread of this process is read from
// /proc/self/task/<tid>: CPU time (schedstat, in ns) as a share of one core,
// and wake-ups per second (voluntary context switches: each is a sleep that
// something ended). Goal: at most 1 % of a core for all of them together.
// QBK_MEETING_BENCH_PLAYER_LATENCY_MS plays the speech with that latency, as
// a call application does: the sound server then renders the sink, and so
// its monitor, in blocks that short.
//
// BM_DictationMicrophoneBlocks: how the dictation's stream delivers the fake
// microphone (speech playing into it) for 5 s: the time between deliveries
// and how much audio each holds (median, 95th percentile, longest), alone
// and while a meeting capture records the same microphone. The stop's tail
// and the overlay meter depend on these.
//
// QBK_BENCH_BASELINE=<another build's meeting_capture_bench> runs each
// benchmark's rounds in that build (in a child process) and in this one
// alternately, QBK_BENCH_RUNS rounds each (default 3), and prints the
// medians side by side with their ratio (the machine is shared: rounds
// taken back to back compare, figures of different runs do not). The other
// build must carry this file (copy it into an older tree before building
// its bench).
//
// Run: source scripts/desktop-env.sh; qbk_desktop_start;
//   QBK_MEETING_BENCH_SECONDS=60 [QBK_BENCH_BASELINE=...] build/bench/meeting_capture_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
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
#include "meeting/capture.hpp"
#include "platform/microphone.hpp"
#include "shell/level_meters.hpp"
#include "support/child_process.hpp"
#include "support/null_sink.hpp"
#include "support/scoped_data_home.hpp"
#include "support/threads.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One round's figures by name; a name's median over the rounds is printed.
using figures = std::map<std::string, double>;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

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

// A meeting on the bench's own sink, with speech on both tracks, from
// construction to destruction. `why` says what failed when `id` is empty.
struct meeting {
  qbk::test::scoped_data_home home;
  qbk::meeting::recorder recorder;
  std::optional<qbk::test::null_sink> sink;
  std::unique_ptr<qbk::test::child_process> speech_out, speech_in;
  std::unique_ptr<qbk::shell::level_meter_thread> meter;
  std::map<int, qbk::test::thread_info> before_start;
  std::string id, why;

  explicit meeting(int seconds) {
    const fs::path dir = home.root() / "bench-audio";
    fs::create_directories(dir);
    auto clip = speech_clip(dir, seconds + 10);
    if (!clip) {
      why = "espeak-ng could not make the speech clip";
      return;
    }
    sink.emplace("bench_meeting", "format=float32le rate=48000 channels=2");
    if (!sink->loaded) {
      why = "the sound server did not take the bench's sink";
      return;
    }
    const std::optional<std::uint32_t> index = sink->index();
    speech_out = play(sink->name, *clip);
    speech_in = play(std::getenv("QBK_FAKE_MIC_SINK"), *clip);
    qbk::bridge::set_event_sink([](const std::string&, const json&, const std::optional<std::string>&) {});
    meter = qbk::shell::start_level_meter(
        qbk::shell::meeting_level_meter(recorder.capture_active(), recorder.system_audio_level()), nullptr);
    std::this_thread::sleep_for(300ms);  // the meter's thread is up
    before_start = qbk::test::process_threads();
    auto started = recorder.start_meeting_capture(index, "bench", "bench");
    if (!started) {
      why = started.error().message;
      return;
    }
    id = *started;
    // Past the start's own work and the first block of a fresh sink.
    std::this_thread::sleep_for(1s);
  }

  // Stops the capture; false with `why` when the stop failed.
  bool stop() {
    if (id.empty()) return false;
    auto stopped = recorder.stop_meeting_capture(id);
    id.clear();
    if (!stopped) why = stopped.error().message;
    return bool(stopped);
  }

  ~meeting() {
    (void)stop();
    if (meter) meter->stop();
    qbk::bridge::set_event_sink({});
  }
};

// The row a thread is shown in: the same for the same work in any build.
// The capture's new threads are the sound server's loop threads (libpulse
// names them "threaded-ml" unless told otherwise) and the capture thread
// itself, whatever it is called; GLib's own threads serve the keep-awake
// hold's D-Bus calls.
std::string thread_role(int tid, const qbk::test::thread_info& t,
                        const std::map<int, qbk::test::thread_info>& before_start) {
  if (t.name == "gmain" || t.name == "gdbus") return "GLib (D-Bus)";
  // The bench starts the level meter before the capture and nothing else.
  if (before_start.contains(tid)) return "level meter";
  if (t.name == "threaded-ml" || t.name == "qbk-tracks") return "sound-server loop";
  return "capture thread";
}

figures measure_capture_threads(std::string& why) {
  const int seconds = env_int("QBK_MEETING_BENCH_SECONDS", 10);
  meeting m(seconds);
  if (m.id.empty()) {
    why = m.why;
    return {};
  }
  const auto t0 = std::chrono::steady_clock::now();
  const auto first = qbk::test::process_threads();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto last = qbk::test::process_threads();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!m.stop()) {
    why = m.why;
    return {};
  }
  figures out;
  double cpu = 0, wakeups = 0;
  for (const auto& [tid, t1] : last) {
    if (tid == ::getpid() || !first.contains(tid)) continue;  // the sleeping main thread; none that came and went
    const auto& t0c = first.at(tid);
    const std::string role = thread_role(tid, t1, m.before_start);
    const double c = 100.0 * (t1.cpu_seconds - t0c.cpu_seconds) / wall;
    const double w = static_cast<double>(t1.voluntary_switches - t0c.voluntary_switches) / wall;
    out[role + ": CPU % of a core"] += c;
    out[role + ": wake-ups/s"] += w;
    out[role + ": threads"] += 1;
    cpu += c;
    wakeups += w;
  }
  out["all: CPU % of a core (goal at most 1)"] = cpu;
  out["all: wake-ups/s"] = wakeups;
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The dictation's stream on the default microphone for a while: the
// intervals between its blocks and their lengths, in ms, under `prefix`.
bool measure_dictation_blocks(const std::string& prefix, figures& out, std::string& why) {
  auto device = qbk::platform::default_input_device();
  if (!device || !*device) {
    why = "no default microphone";
    return false;
  }
  auto cfg = qbk::platform::input_device_config(**device);
  if (!cfg) {
    why = cfg.error().message;
    return false;
  }
  std::mutex m;
  std::vector<double> arrivals, lengths;
  const double frames_per_ms = cfg->sample_rate / 1000.0 * cfg->channels;
  auto note = [&](std::size_t samples) {
    const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard lock(m);
    arrivals.push_back(now);
    lengths.push_back(static_cast<double>(samples) / frames_per_ms);
  };
  qbk::platform::input_callbacks cb;
  cb.on_i16 = [&](std::span<const std::int16_t> b) { note(b.size()); };
  cb.on_f32 = [&](std::span<const float> b) { note(b.size()); };
  auto opened = qbk::platform::open_input_stream(**device, *cfg, std::move(cb));
  if (!opened) {
    why = opened.error().message;
    return false;
  }
  std::optional<qbk::platform::input_stream> stream(std::move(*opened));
  std::this_thread::sleep_for(1s);  // past the first blocks of a fresh stream
  {
    std::lock_guard lock(m);
    arrivals.clear();
    lengths.clear();
  }
  std::this_thread::sleep_for(5s);
  stream.reset();  // no callback runs after this
  // One wake of the stream's thread may hand over a fragment in pieces, a
  // few microseconds apart: pieces within 2 ms are one delivery.
  std::vector<double> starts, blocks;
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    if (starts.empty() || arrivals[i] - arrivals[i - 1] > 2.0) {
      starts.push_back(arrivals[i]);
      blocks.push_back(0);
    }
    blocks.back() += lengths[i];
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < starts.size(); ++i) intervals.push_back(starts[i] - starts[i - 1]);
  if (intervals.empty()) {
    why = "the microphone delivered nothing";
    return false;
  }
  out[prefix + ": ms between deliveries, median"] = percentile(intervals, 0.5);
  out[prefix + ": ms between deliveries, p95"] = percentile(intervals, 0.95);
  out[prefix + ": ms between deliveries, longest"] = percentile(intervals, 1.0);
  out[prefix + ": ms of audio per delivery, median"] = percentile(blocks, 0.5);
  out[prefix + ": ms of audio per delivery, longest"] = percentile(blocks, 1.0);
  return true;
}

figures measure_dictation(std::string& why) {
  figures out;
  {
    qbk::test::scoped_data_home home;
    const fs::path dir = home.root() / "bench-audio";
    fs::create_directories(dir);
    auto clip = speech_clip(dir, 20);
    if (!clip) {
      why = "espeak-ng could not make the speech clip";
      return {};
    }
    auto speech = play(std::getenv("QBK_FAKE_MIC_SINK"), *clip);
    std::this_thread::sleep_for(300ms);
    if (!measure_dictation_blocks("dictation alone", out, why)) return {};
  }
  meeting m(10);
  if (m.id.empty()) {
    why = m.why;
    return {};
  }
  if (!measure_dictation_blocks("dictation during a meeting", out, why)) return {};
  return out;
}

// ---- rounds, the baseline, the table ----

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One round of `benchmark` in the other build's bench; empty when it failed.
figures baseline_round(const std::string& binary, const std::string& benchmark) {
  const fs::path out = fs::temp_directory_path() / fmt::format("qbk-meeting-bench-{}.json", ::getpid());
  std::error_code ec;
  fs::remove(out, ec);
  const std::string cmd = fmt::format(
      "env -u QBK_BENCH_BASELINE QBK_BENCH_RUNS=1 QBK_BENCH_FIGURES_TO='{}' '{}' --benchmark_filter='^{}/' "
      ">/dev/null 2>&1",
      out.string(), binary, benchmark);
  if (std::system(cmd.c_str()) != 0) return {};
  auto j = json::parse(read_text(out), nullptr, false);
  fs::remove(out, ec);
  if (j.is_discarded() || !j.is_object()) return {};
  figures f;
  for (const auto& [name, v] : j.items())
    if (v.is_number()) f[name] = v.get<double>();
  return f;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

figures medians(const std::vector<figures>& rounds) {
  std::map<std::string, std::vector<double>> by_name;
  for (const auto& f : rounds)
    for (const auto& [name, v] : f) by_name[name].push_back(v);
  figures out;
  for (auto& [name, v] : by_name) out[name] = median(v);
  return out;
}

void print_table(const std::string& title, const std::vector<figures>& mine, const std::vector<figures>& base) {
  const auto m = medians(mine);
  const auto b = medians(base);
  std::vector<std::string> names;
  for (const auto* f : {&b, &m})
    for (const auto& [name, v] : *f)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  std::sort(names.begin(), names.end());
  auto cell = [](const figures& f, const std::string& name) {
    auto it = f.find(name);
    return it == f.end() ? std::string("-") : fmt::format("{:.3f}", it->second);
  };
  std::printf("\n%s, median of %zu round(s)\n", title.c_str(), mine.size());
  std::printf("%-62s %12s %12s %8s\n", "", base.empty() ? "" : "baseline", "this build", base.empty() ? "" : "ratio");
  for (const auto& name : names) {
    std::string ratio;
    if (!base.empty() && b.contains(name) && m.contains(name) && b.at(name) != 0) {
      ratio = fmt::format("{:.2f}", m.at(name) / b.at(name));
    }
    std::printf("%-62s %12s %12s %8s\n", name.c_str(), base.empty() ? "" : cell(b, name).c_str(),
                cell(m, name).c_str(), ratio.c_str());
  }
  // The rounds behind the medians of the totals, to see the spread.
  for (const auto& name : names) {
    if (name.rfind("all: ", 0) != 0) continue;
    auto rounds = [&](const std::vector<figures>& fs) {
      std::string out;
      for (const auto& f : fs) out += f.contains(name) ? fmt::format(" {:.3f}", f.at(name)) : " -";
      return out;
    };
    if (!base.empty()) std::printf("%s, baseline's rounds:%s\n", name.c_str(), rounds(base).c_str());
    std::printf("%s, this build's rounds:%s\n", name.c_str(), rounds(mine).c_str());
  }
  std::fflush(stdout);
}

// Runs the rounds of one benchmark here (and in the baseline's build), then
// prints them, or hands the one round to the build that asked for it. The
// medians of this build's rounds; empty when there is nothing to print.
figures run_rounds(benchmark::State& state, const std::string& benchmark, const std::string& title,
                const std::function<figures(std::string&)>& measure) {
  if (!std::getenv("QBK_FAKE_MIC_SINK")) {
    state.SkipWithError("needs the test sound server (source scripts/desktop-env.sh; qbk_desktop_start)");
    return {};
  }
  const int rounds = env_int("QBK_BENCH_RUNS", 3);
  const char* baseline = std::getenv("QBK_BENCH_BASELINE");
  std::vector<figures> mine, base;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      if (baseline) {
        auto b = baseline_round(baseline, benchmark);
        if (b.empty()) {
          state.SkipWithError("the baseline's bench failed");
          return {};
        }
        base.push_back(std::move(b));
      }
      std::string why;
      auto f = measure(why);
      if (f.empty()) {
        state.SkipWithError(why.c_str());
        return {};
      }
      mine.push_back(std::move(f));
    }
  }
  if (const char* to = std::getenv("QBK_BENCH_FIGURES_TO")) {
    std::ofstream(to) << json(mine.front()).dump();
    return {};
  }
  print_table(title, mine, base);
  return medians(mine);
}

void BM_MeetingCaptureThreads(benchmark::State& state) {
  const auto m = run_rounds(state, "BM_MeetingCaptureThreads",
                            fmt::format("meeting capture threads, {} s of speech on both tracks",
                                        env_int("QBK_MEETING_BENCH_SECONDS", 10)),
                            measure_capture_threads);
  if (m.empty()) return;
  state.counters["cpu_pct_of_one_core"] = m.at("all: CPU % of a core (goal at most 1)");
  state.counters["wakeups_per_s"] = m.at("all: wake-ups/s");
}
BENCHMARK(BM_MeetingCaptureThreads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DictationMicrophoneBlocks(benchmark::State& state) {
  (void)run_rounds(state, "BM_DictationMicrophoneBlocks", "dictation microphone blocks, 5 s of speech",
             measure_dictation);
}
BENCHMARK(BM_DictationMicrophoneBlocks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
