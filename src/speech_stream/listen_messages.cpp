#include "speech_stream/listen_messages.hpp"

#include <array>
#include <limits>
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
  bool key(json::string_t& k) {
    auto& seen = keys_.back();
    pending_key_ = seen.insert(k).second ? k : duplicate_key_mark(k);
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (failure.empty()) failure = e.what();
    return false;
  }

 private:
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
    json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    if (stack_.size() >= max_json_depth) {
      failure = fmt::format("recursion limit exceeded: more than {} nested arrays or objects", max_json_depth);
      return false;
    }
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
};

// A record's fields: by key from an object (refusing a duplicated declared
// key), or by position from an array of exactly that many elements.
template <std::size_t N>
result<std::array<const json*, N>> record_fields(const json& v, const std::array<const char*, N>& names,
                                                 std::string_view record) {
  std::array<const json*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (v.contains(duplicate_key_mark(names[i]))) return json_fail(fmt::format("duplicate field `{}`", names[i]));
      auto it = v.find(names[i]);
      if (it != v.end()) out[i] = &*it;
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() != N) return json_fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, N));
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  return json_fail(fmt::format("invalid type: {}, expected struct {}", v.type_name(), record));
}

unexpected_error type_fail(const json& v, std::string_view field, std::string_view expected) {
  return json_fail(fmt::format("invalid type for `{}`: {}, expected {}", field, v.type_name(), expected));
}

result<std::optional<std::string>> opt_string(const json* v, std::string_view field) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return type_fail(*v, field, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

result<std::optional<bool>> opt_bool(const json* v, std::string_view field) {
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return type_fail(*v, field, "a boolean");
  return std::optional<bool>(v->get<bool>());
}

result<std::optional<double>> opt_number(const json* v, std::string_view field) {
  if (!v || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return type_fail(*v, field, "f64");
  return std::optional<double>(v->get<double>());
}

result<std::optional<std::uint32_t>> opt_u32(const json* v, std::string_view field) {
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  if (!v->is_number_unsigned()) return type_fail(*v, field, "u32");
  const auto n = v->get<json::number_unsigned_t>();
  if (n > std::numeric_limits<std::uint32_t>::max()) return json_fail(fmt::format("invalid value for `{}`: {}, expected u32", field, n));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
}

void debug_escape(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string duplicate_key_mark(std::string_view key) {
  std::string out("\x00duplicate:", 11);
  out += key;
  return out;
}

result<json> read_strict_json(std::string_view text) {
  strict_sax sax;
  const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  if (!ok) return json_fail(sax.failure.empty() ? std::string("invalid JSON") : sax.failure);
  return std::move(sax.root);
}

result<ListenWord> read_listen_word(const json& v) {
  auto f = record_fields<4>(v, {"word", "speaker", "start", "end"}, "ListenWord");
  if (!f) return unexpected_error(f.error());
  ListenWord w;
  auto word = opt_string((*f)[0], "word");
  if (!word) return unexpected_error(word.error());
  auto speaker = opt_u32((*f)[1], "speaker");
  if (!speaker) return unexpected_error(speaker.error());
  auto start = opt_number((*f)[2], "start");
  if (!start) return unexpected_error(start.error());
  auto end = opt_number((*f)[3], "end");
  if (!end) return unexpected_error(end.error());
  return ListenWord{std::move(*word), *speaker, *start, *end};
}

result<ListenAlternative> read_listen_alternative(const json& v) {
  auto f = record_fields<2>(v, {"transcript", "words"}, "ListenAlternative");
  if (!f) return unexpected_error(f.error());
  ListenAlternative a;
  auto transcript = opt_string((*f)[0], "transcript");
  if (!transcript) return unexpected_error(transcript.error());
  a.transcript = std::move(*transcript);
  if (const json* words = (*f)[1]; words && !words->is_null()) {
    if (!words->is_array()) return type_fail(*words, "words", "a sequence");
    a.words.emplace();
    for (const auto& w : *words) {
      auto word = read_listen_word(w);
      if (!word) return unexpected_error(word.error());
      a.words->push_back(std::move(*word));
    }
  }
  return a;
}

result<ListenChannel> read_listen_channel(const json& v) {
  auto f = record_fields<1>(v, {"alternatives"}, "ListenChannel");
  if (!f) return unexpected_error(f.error());
  const json* alts = (*f)[0];
  if (!alts) return json_fail("missing field `alternatives`");
  if (!alts->is_array()) return type_fail(*alts, "alternatives", "a sequence");
  ListenChannel c;
  for (const auto& a : *alts) {
    auto alt = read_listen_alternative(a);
    if (!alt) return unexpected_error(alt.error());
    c.alternatives.push_back(std::move(*alt));
  }
  return c;
}

result<ListenResponse> read_listen_response(const json& v) {
  auto f = record_fields<3>(v, {"type", "channel", "is_final"}, "ListenResponse");
  if (!f) return unexpected_error(f.error());
  ListenResponse r;
  auto type = opt_string((*f)[0], "type");
  if (!type) return unexpected_error(type.error());
  r.type = std::move(*type);
  if (const json* c = (*f)[1]; c && !c->is_null()) r.channel = *c;
  auto is_final = opt_bool((*f)[2], "is_final");
  if (!is_final) return unexpected_error(is_final.error());
  r.is_final = *is_final;
  return r;
}

result<ListenResponse> parse_stream_message(std::string_view text) {
  auto v = read_strict_json(text);
  if (!v) return unexpected_error(v.error());
  return read_listen_response(*v);
}

std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  debug_escape(out, *v);
  out += "\")";
  return out;
}

std::string debug_optional(const std::optional<bool>& v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

}  // namespace qbk::speech_stream
