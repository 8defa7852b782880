// What a local client names in its request line, as the loopback server
// reads it: never more bytes out than came in (decoding only shrinks), and
// a header lookup on what was read never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/loopback_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  qbk::platform::loopback_request r;
  qbk::platform::read_request_target(target, r);
  std::size_t out = r.path.size();
  for (const auto& [k, v] : r.query) {
    out += k.size() + v.size();
    r.headers.emplace_back(k, v);
  }
  if (out > size) __builtin_trap();
  if (!r.query.empty() && r.header(r.query.front().first) == nullptr) __builtin_trap();
  return 0;
}
