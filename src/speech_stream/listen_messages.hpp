// The streaming service's messages: the records a text message is read
// into, declared once for the record reader (common/record.hpp).
//
// Reading is strict where a lenient JSON library is not: a declared key given
// twice fails the record (nlohmann's DOM keeps the last one silently, so the
// text is read through its SAX interface into a value that keeps the repeat
// under common::duplicate_key_mark), a value of another JSON type than the
// field's fails it, null counts as absent for an optional field, and nesting
// deeper than 127 levels fails the whole text. A record may also come as a
// JSON array holding exactly its fields in order. All functions are pure and
// run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace qbk::speech_stream {

struct ListenWord {
  std::optional<std::string> word;
  std::optional<std::uint32_t> speaker;
  std::optional<double> start;
  std::optional<double> end;
};

struct ListenAlternative {
  std::optional<std::string> transcript;
  std::optional<std::vector<ListenWord>> words;
};

struct ListenChannel {
  std::vector<ListenAlternative> alternatives;
};

struct ListenResponse {
  std::optional<std::string> type;
  // Held unread; a fault inside it only makes the result handler skip the
  // message. Duplicate keys inside are kept as marks that the channel reader
  // refuses.
  std::optional<nlohmann::json> channel;
  std::optional<bool> is_final;
};

}  // namespace qbk::speech_stream

template <>
struct qbk::common::record_spec<qbk::speech_stream::ListenWord> {
  using R = qbk::speech_stream::ListenWord;
  static constexpr std::string_view name = "ListenWord";
  static constexpr bool array_needs_every_field = true;
  static constexpr std::array fields{field<&R::word>("word"), field<&R::speaker>("speaker"),
                                     field<&R::start>("start"), field<&R::end>("end")};
};

template <>
struct qbk::common::record_spec<qbk::speech_stream::ListenAlternative> {
  using R = qbk::speech_stream::ListenAlternative;
  static constexpr std::string_view name = "ListenAlternative";
  static constexpr bool array_needs_every_field = true;
  static constexpr std::array fields{field<&R::transcript>("transcript"), field<&R::words>("words")};
};

template <>
struct qbk::common::record_spec<qbk::speech_stream::ListenChannel> {
  using R = qbk::speech_stream::ListenChannel;
  static constexpr std::string_view name = "ListenChannel";
  static constexpr bool array_needs_every_field = true;
  static constexpr std::array fields{field<&R::alternatives>("alternatives", required)};
};

template <>
struct qbk::common::record_spec<qbk::speech_stream::ListenResponse> {
  using R = qbk::speech_stream::ListenResponse;
  static constexpr std::string_view name = "ListenResponse";
  static constexpr bool array_needs_every_field = true;
  static constexpr std::array fields{field<&R::type>("type"), field<&R::channel>("channel"),
                                     field<&R::is_final>("is_final")};
};

namespace qbk::speech_stream {

inline constexpr std::size_t max_json_depth = 127;

// Parses one text message (one JSON value, optional blank/tab/CR/LF around
// it) into a ListenResponse. Failures: category "json", the reader's text.
result<ListenResponse> parse_stream_message(std::string_view text);

// The record readers over a value read by parse_stream_message (or by
// read_strict_json).
result<ListenResponse> read_listen_response(const nlohmann::json& v);
result<ListenChannel> read_listen_channel(const nlohmann::json& v);

// The text as a JSON value: the whole text, depth at most 127; a key repeated
// in one object is stored once under common::duplicate_key_mark(key) so that
// the record reader refuses it while other readers ignore it.
result<nlohmann::json> read_strict_json(std::string_view text);

// "None", or "Some(\"text\")" / "Some(true)": how the reader's log line shows
// an optional field.
std::string debug_optional(const std::optional<std::string>& v);
std::string debug_optional(const std::optional<bool>& v);

}  // namespace qbk::speech_stream
