/*
 * Builds the outgoing frames of a live transcription session and reads the incoming ones. The
 * builders fill a JSON value and share one serializer, the frame handler appends events to the
 * caller's vector, and the token reader picks two fields from the backend's reply. Text and flag
 * fields of the wrong type count as missing, so odd input gives fewer events or a default, not an
 * error.
 */
#include "speech_stream/live_messages.hpp"

#include "common/base64.hpp"
#include "common/text.hpp"

namespace qbk::speech_stream {
namespace {

using json = nlohmann::json;  // std::map objects: keys come out in ascending byte order

// Writes a single line and leaves UTF-8 unescaped. The replace handler puts U+FFFD in place of
// invalid bytes, where dump would otherwise throw.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::string> trimmed_string(const json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  std::string v(common::trim_unicode_space(it->get_ref<const std::string&>()));
  if (v.empty()) return std::nullopt;
  return v;
}

// The string "true" or the number 1 does not count as true.
bool is_true(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Automatic activity detection is switched off here, so the activity start and end messages have
// to mark each turn.
std::string setup_message(std::string_view model) {
  json setup = {
      {"generationConfig", {{"responseModalities", json::array({"AUDIO"})}}},
      {"inputAudioTranscription", json::object()},
      {"model", std::string(model)},
      {"realtimeInputConfig", {{"automatic_activity_detection", {{"disabled", true}}}}},
      {"systemInstruction",
       {{"parts", json::array({{{"text", std::string(transcriber_instruction)}}})}, {"role", "user"}}},
  };
  return compact({{"setup", std::move(setup)}});
}

std::string audio_message(std::span<const std::uint8_t> chunk) {
  const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  // Base64 turns 3 bytes into 4 characters, so a full 3200-byte chunk grows to about 4270.
  return compact(
      {{"realtime_input", {{"audio", {{"data", common::base64_encode(bytes)}, {"mimeType", "audio/pcm;rate=16000"}}}}}});
}

std::string activity_start_message() { return compact({{"realtime_input", {{"activityStart", json::object()}}}}); }
std::string activity_end_message() { return compact({{"realtime_input", {{"activityEnd", json::object()}}}}); }

void handle_live_server_message(std::string_view frame, std::vector<LiveSttEvent>& events) {
  const json message = json::parse(frame, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  if (message.contains("setupComplete")) events.push_back({LiveSttEvent::kind::setup_complete, {}});
  auto content = message.find("serverContent");
  if (content == message.end() || !content->is_object()) return;
  if (auto in = content->find("inputTranscription"); in != content->end() && in->is_object()) {
    // The piece is passed on untrimmed: pieces are joined later, and a space at an edge may
    // separate two words.
    if (auto text = in->find("text"); text != in->end() && text->is_string() && !text->get_ref<const std::string&>().empty())
      events.push_back({LiveSttEvent::kind::text, text->get<std::string>()});
  }
  if (is_true(*content, "turnComplete")) events.push_back({LiveSttEvent::kind::turn_complete, {}});
  if (is_true(*content, "generationComplete")) events.push_back({LiveSttEvent::kind::generation_complete, {}});
}

// A body that is not an object gives no token and the default model; the caller decides whether a
// missing token is an error.
token_reply read_token_reply(const json& body) {
  token_reply r;
  r.token = trimmed_string(body, "token");
  r.model = trimmed_string(body, "model").value_or(std::string(default_live_model));
  return r;
}

}  // namespace qbk::speech_stream
