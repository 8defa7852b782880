// Output devices of a test's own on the sound server of the desktop tests
// (scripts/desktop-env.sh), made and removed with pactl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qbk::test {

// A null sink named "qbk_<tag>_<pid>" (`args` as module-null-sink takes them,
// e.g. "format=s16le rate=48000 channels=2"); unloaded on destruction if
// still loaded. `loaded` says whether the server took it.
struct null_sink {
  std::string name;
  bool loaded = false;

  null_sink(const std::string& tag, const std::string& args);
  ~null_sink();
  null_sink(const null_sink&) = delete;
  null_sink& operator=(const null_sink&) = delete;

  void unload();
  // Its index among the output devices (a meeting capture's deviceIndex).
  std::optional<std::uint32_t> index() const;
};

// A null sink renders only while something plays into it: a steady sine
// (module-sine, at half of full scale) playing into `sink` from construction,
// which returns once it plays, until stop() or destruction.
struct sine_tone {
  std::string module;

  explicit sine_tone(const std::string& sink, int hz = 1000);
  ~sine_tone();
  sine_tone(const sine_tone&) = delete;
  sine_tone& operator=(const sine_tone&) = delete;

  void stop();
};

}  // namespace qbk::test
