// Microphone input: device list, default device, input streams.
//
// Input devices are the sound server's capture sources that are not monitors
// of an output, in the server's enumeration order; a device's position in
// that list is the deviceIndex the pages send. Streams deliver interleaved
// samples on a sound-server thread, in blocks whose length suits their use
// (input_use).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

enum class input_sample_type : std::uint8_t { i16, f32 };

struct input_device {
  std::string id;    // the server's source name (stable while it exists)
  std::string name;  // human-readable description; may be empty when unknown
};

struct input_config {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  input_sample_type type = input_sample_type::f32;
  std::string type_name;  // "I16" or "F32"
};

// any thread. Sources that are not monitors, in enumeration order.
result<std::vector<input_device>> list_input_devices();
// any thread. The server's default source; nullopt when there is none (or it
// is a monitor of an output, which is not a microphone).
result<std::optional<input_device>> default_input_device();
// any thread. The device's own rate and channel count; 16-bit devices are read
// as I16, every other format as F32 (the server converts).
result<input_config> input_device_config(const input_device& device);

// Why a running stream ended: its device went (unplugged, module unloaded,
// access withdrawn), or the sound server itself went away, taking every
// stream with it.
enum class input_loss : std::uint8_t { device, sound_server };

struct input_callbacks {
  // Called on the sound server's thread with whole frames of interleaved samples.
  std::function<void(std::span<const std::int16_t>)> on_i16;
  std::function<void(std::span<const float>)> on_f32;
  // Called once on the sound server's thread when the stream fails or is
  // ended by the server (device unplugged, module unloaded, server gone),
  // with the library's text and which of those it was.
  std::function<void(const std::string& message, input_loss loss)> on_error;
};

// What a stream records for, which sets how it delivers.
enum class input_use : std::uint8_t {
  // Blocks of about 20 ms on a sound-server thread of the stream's own: the
  // stop's short tail (the last word before the key is let go) and the level
  // meter need them, and no other stream's work can hold them up.
  dictation,
  // A meeting's microphone track: about 100 ms at a time, on the
  // sound-server thread that the meeting's system-audio stream
  // (open_loopback_stream) also uses, which looks at the server at most
  // every 100 ms. A track written to a file needs no short blocks, and one
  // thread waking seldom for both tracks costs far less than two waking at
  // every block the server sends. Closing the stream first delivers what had
  // come.
  meeting_track,
};

// A running capture stream. Destroying it stops the capture; no callback runs
// after the destructor returns (the callbacks of other streams on a shared
// thread go on). Not thread-safe: one owner.
class input_stream {
 public:
  struct impl;
  explicit input_stream(std::unique_ptr<impl> p);
  input_stream(input_stream&&) noexcept;
  input_stream& operator=(input_stream&&) noexcept;
  ~input_stream();

 private:
  std::unique_ptr<impl> impl_;
};

// any thread. Opens a capture stream pinned to this device (it never moves to
// another source). With start false the stream is only built, for a probe.
// A meeting track's callbacks share their thread with the meeting's
// system-audio stream: they must not block for long.
result<input_stream> open_input_stream(const input_device& device, const input_config& config,
                                       input_callbacks callbacks, bool start = true,
                                       input_use use = input_use::dictation);

}  // namespace qbk::platform
