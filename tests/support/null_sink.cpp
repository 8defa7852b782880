/*
 * Loads sound server modules with pactl and unloads them again, one kind for an output device and
 * one for a tone. The device is found again by its name, which holds the process id so that
 * parallel test programs do not clash; the tone keeps the module number that pactl printed.
 * Unloading twice does nothing.
 */
#include "support/null_sink.hpp"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "platform/system_audio.hpp"
#include "support/child_process.hpp"
#include "support/wait.hpp"

namespace qbk::test {
namespace {

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

}  // namespace

null_sink::null_sink(const std::string& tag, const std::string& args)
    : name("qbk_" + tag + "_" + std::to_string(::getpid())) {
  loaded = run("pactl load-module module-null-sink sink_name=" + name + " " + args) == 0;
}

null_sink::~null_sink() { unload(); }

void null_sink::unload() {
  if (!loaded) return;
  // The module number was not kept, so it is looked up by sink name. The "( |$)" stops qbk_a_12
  // from also matching qbk_a_123.
  run("pactl unload-module $(pactl list short modules | awk '/module-null-sink/ && /sink_name=" + name +
      "( |$)/ {print $1}')");
  loaded = false;
}

std::optional<std::uint32_t> null_sink::index() const {
  auto devices = platform::list_output_devices();
  if (!devices) return std::nullopt;
  for (std::uint32_t i = 0; i < devices->size(); ++i)
    if ((*devices)[i].id == name) return i;
  return std::nullopt;
}

sine_tone::sine_tone(const std::string& sink, int hz) {
  auto r = run_command({"pactl", "load-module", "module-sine", "sink=" + sink, "frequency=" + std::to_string(hz)});
  // The first line of output is the module number; without a newline the whole output is taken.
  module = r.out.substr(0, r.out.find_first_of('\n'));
  if (module.empty()) return;
  // Playing once the sound server runs the sink for it ("<index>\t<name>\t...\tRUNNING").
  (void)wait_until(
      [&] {
        const std::string sinks = run_command({"pactl", "list", "short", "sinks"}).out;
        for (std::size_t at = 0; at < sinks.size();) {
          const auto end = std::min(sinks.find('\n', at), sinks.size());
          const std::string_view line(sinks.data() + at, end - at);
          // The tabs make the name match as a whole field, so qbk_a_1 is not found in the line of
          // qbk_a_12.
          if (line.find("\t" + sink + "\t") != std::string_view::npos && line.ends_with("\tRUNNING")) return true;
          at = end + 1;
        }
        return false;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(20));
}

sine_tone::~sine_tone() { stop(); }

void sine_tone::stop() {
  if (!module.empty()) run_command({"pactl", "unload-module", module});
  module.clear();
}

}  // namespace qbk::test
