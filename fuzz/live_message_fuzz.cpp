// The Gemini Live session's reading of server frames and of the token reply
// over arbitrary bytes: it must never crash, and a frame gives at most one
// event of each kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech_stream/live_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<qbk::speech_stream::LiveSttEvent> events;
  qbk::speech_stream::handle_live_server_message(text, events);
  if (events.size() > 4) std::abort();
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_discarded()) {
    auto reply = qbk::speech_stream::read_token_reply(body);
    if (reply.model.empty() || (reply.token && reply.token->empty())) std::abort();
  }
  return 0;
}
