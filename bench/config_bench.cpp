// Every settings command reads, parses and rewrites the whole of config.json,
// and the dictation history in it has no size limit: how long the JSON forms
// take as the history grows.
#include <benchmark/benchmark.h>

#include "config/config.hpp"

using namespace qbk::config;

namespace {

Config with_history(int entries) {
  Config c;
  for (int i = 0; i < entries; ++i) {
    HistoryEntry e;
    e.time = "2026-12-14T14:20:31.123456700+00:00";
    e.display_time = "2:20 PM, Dec 14";
    e.text = "A dictated sentence of ordinary length, with \"quotes\" and a line\nbreak, number " + std::to_string(i);
    e.language = "en";
    e.app = "Editor";
    c.history.push_back(std::move(e));
  }
  return c;
}

void BM_DeserializeConfig(benchmark::State& state) {
  const std::string text = write_config_pretty(with_history(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(deserialize_config(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeserializeConfig)->Arg(0)->Arg(1000)->Arg(10000);

void BM_WriteConfigPretty(benchmark::State& state) {
  const Config c = with_history(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(write_config_pretty(c));
}
BENCHMARK(BM_WriteConfigPretty)->Arg(0)->Arg(1000)->Arg(10000);

}  // namespace
