/*
 * Turns the text of a streaming message into typed records in two steps: a SAX pass builds a JSON
 * value, then the record reader matches it to the declared fields. The SAX handler keeps a stack
 * of pointers to the open containers and puts each parsed value into the innermost one. Duplicate
 * keys get through the first step under a mark and are left for the second to refuse. The debug
 * helpers format optional fields for a log line.
 */
#include "speech_stream/listen_messages.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

namespace qbk::speech_stream {
namespace {

using json = nlohmann::json;

unexpected_error json_fail(std::string message) { return unexpected_error(error{"json", 0, std::move(message), {}}); }

// Builds the value like nlohmann's own DOM reader, with two differences: a key
// repeated in one object is kept under its duplicate mark, and nesting deeper
// than max_json_depth stops the read.
class strict_sax {
 public:
  json root;
  std::string failure;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(json::object()); }
  // For {"a":1,"a":2} this stores 1 under a and 2 under the mark for a; a third a would overwrite
  // that 2.
  bool key(json::string_t& k) {
    auto& seen = keys_.back();
    pending_key_ = seen.insert(k).second ? k : common::duplicate_key_mark(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  // Also reached for numbers too large for a double, such as 1e999, which nlohmann reports here as
  // out of range.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (failure.empty()) failure = e.what();
    return false;
  }

 private:
  // Pointers into root, outermost first. An array grows only while it is the innermost open
  // container, so when push_back moves its elements no pointer here refers to one of them.
  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;  // one per open container (empty for arrays)
  std::string pending_key_;

  json* place(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // The slot is taken before the keys of a nested object overwrite pending_key_.
    json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    // Tested before the push: 127 containers may be open and the 128th fails. The parser does not
    // call parse_error after a false return, so the text is set here.
    if (stack_.size() >= max_json_depth) {
      failure = fmt::format("recursion limit exceeded: more than {} nested arrays or objects", max_json_depth);
      return false;
    }
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
};

}  // namespace

result<json> read_strict_json(std::string_view text) {
  strict_sax sax;
  // The last two arguments refuse further text after the value and refuse comments.
  const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  if (!ok) return json_fail(sax.failure.empty() ? std::string("invalid JSON") : sax.failure);
  return std::move(sax.root);
}

result<ListenChannel> read_listen_channel(const json& v) { return common::read_json_value<ListenChannel>(v); }

result<ListenResponse> read_listen_response(const json& v) { return common::read_json_value<ListenResponse>(v); }

// The channel field comes back as raw JSON; read_listen_channel turns it into a record when it is
// needed.
result<ListenResponse> parse_stream_message(std::string_view text) {
  auto v = read_strict_json(text);
  if (!v) return unexpected_error(v.error());
  return read_listen_response(*v);
}

std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  return "Some(" + common::debug_quote(*v) + ")";
}

std::string debug_optional(const std::optional<bool>& v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

}  // namespace qbk::speech_stream
