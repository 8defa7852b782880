// The interview copilot's reply readers over arbitrary bytes: a streamed
// answer's event line and the concepts service's reply must never crash, and
// what they accept must hold the shapes the callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "interview/replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ev = qbk::interview::read_sse_line(text);
  if (ev.what != qbk::interview::sse_event::skip && !text.starts_with("data: ")) std::abort();
  (void)qbk::interview::is_event_stream(text);
  (void)qbk::interview::read_concepts_resp(text);
  return 0;
}
