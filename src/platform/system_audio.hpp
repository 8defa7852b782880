// What the computer plays, captured from an output device (a sound server
// sink) through its monitor source.
//
// Output devices are the server's sinks in enumeration order; a device's
// position in that list is the deviceIndex the pages send. A loopback stream
// is pulled, not pushed: the capture thread waits for a block to gather (at
// most a bound), then reads what arrived as one packet of interleaved frames
// in the format the stream reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

struct output_device {
  std::string id;              // the server's sink name
  std::string monitor_source;  // the source that hears what the sink plays
  std::string name;            // human-readable description; may be empty
};

// any thread. Sinks in enumeration order.
result<std::vector<output_device>> list_output_devices();
// any thread. The server's default sink; fails with PA_ERR_NOENTITY's text when
// there is none.
result<output_device> default_output_device();

enum class loopback_sample : std::uint8_t { floating, integer };

struct loopback_format {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  loopback_sample kind = loopback_sample::floating;
  std::uint16_t block_align = 0;  // bytes per frame
};

// A loopback stream. Created stopped; start() lets data flow. Destroying it
// disconnects the stream. One owner thread (the capture thread); the sound
// server's thread, which it shares with the meeting's microphone track
// (input_use::meeting_track), only fills the packet queue behind the
// stream's own lock.
class loopback_stream {
 public:
  struct impl;
  explicit loopback_stream(std::unique_ptr<impl> p);
  loopback_stream(loopback_stream&&) noexcept;
  loopback_stream& operator=(loopback_stream&&) noexcept;
  ~loopback_stream();

  // The format the packets are in: the sink's own when it is 16-, 24- or
  // 32-bit integer or 32-bit float (little-endian), else 32-bit float.
  const loopback_format& format() const;

  result<void> start();
  // Stops the flow of data; a stream the server already ended stops trivially.
  result<void> stop();

  // Waits at most `bound` for most of a block (80 ms of audio) to gather
  // unread, or for the stream to fail. True when there is something to read
  // then (at the bound, possibly less than a block) or the stream failed: a
  // stream the server failed or ended returns at once on every wait, so its
  // reader sees the failure on every wake instead of waiting forever.
  bool wait(std::chrono::milliseconds bound);

  // Appends the bytes that arrived since the last read (possibly none) to
  // `out`. Fails on every call once the server failed or ended the stream
  // (device removed, its module unloaded, the server gone).
  result<void> read(std::vector<std::uint8_t>& out);

 private:
  std::unique_ptr<impl> impl_;
};

// any thread. Opens a stopped stream on the device's monitor, pinned to it
// (it never moves to another device), delivering about 100 ms at a time,
// however short the blocks the server renders (a player with a short latency
// makes them short): what reads the capture live (the level meter, the live
// transcript) looks every 100 ms or less often.
result<loopback_stream> open_loopback_stream(const output_device& device);

}  // namespace qbk::platform
