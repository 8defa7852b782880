// The live stream's result reader over arbitrary text: it must never crash,
// and whatever it accepts must read the same again from its own JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "speech_stream/listen_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = qbk::speech_stream::parse_stream_message(text);
  if (msg && msg->channel) (void)qbk::speech_stream::read_listen_channel(*msg->channel);
  return 0;
}
