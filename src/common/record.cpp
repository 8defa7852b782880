/*
 * Reads JSON from text or from a parsed nlohmann value through the same set of pull calls, and
 * writes it back as text or as a value. A caller peeks at the next value, then takes it or enters
 * it as a container and asks for keys or elements until told that the container has ended. The
 * text reader keeps a byte position and a nesting depth; the value reader keeps a pending value
 * and a stack of iterators instead. The writer tracks its open containers in order to place commas
 * and indentation, or to find where the next built value belongs. The take calls rely on a
 * preceding peek having shown the matching kind.
 */
#include "common/record.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <charconv>

namespace qbk::common {

namespace {

// Deeper nesting fails rather than exhausting the stack on hostile input.
constexpr int max_depth = k_max_json_depth;

// The four white space bytes JSON allows; a form feed or a no-break space is therefore an
// unexpected byte.
bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller has already joined surrogate pairs, so cp is at most 0x10FFFF and never a surrogate.
// Example: 0xE9 is below 0x800 and gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}


// Shortest text that reads back as v, always with a fraction or exponent.
std::string format_double(double v) {
  std::string s = fmt::format("{}", v);
  auto e = s.find('e');
  if (e == std::string::npos) {
    // A whole number gets a fraction so that it reads back as floating point, not as an integer:
    // 1.0 formats as "1" and becomes "1.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  // Drops the exponent's padding zeros but keeps at least one digit: 1e-07 becomes 1e-7. With the
  // plus sign already removed, 1e+20 becomes 1e20.
  exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
  return mant + "e" + (neg ? "-" : "") + exp;
}

}  // namespace

// Only a bar outside all brackets makes t a union: "string | null" is wrapped, while
// "Record<string, number | null>" has its bar at depth 1 and comes back unchanged.
std::string ts_element(const std::string& t) {
  int depth = 0;
  for (char c : t) {
    if (c == '{' || c == '(' || c == '<' || c == '[') ++depth;
    else if (c == '}' || c == ')' || c == '>' || c == ']') --depth;
    else if (c == '|' && depth == 0) return "(" + t + ")";
  }
  return t;
}

std::string expected_names(const std::string_view* names, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return out;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string duplicate_key_mark(std::string_view key) {
  // The length is given because the text starts with a NUL, which would otherwise end it at once.
  // The 11 bytes must match the prefix that codec's marked_field looks for.
  std::string out("\0duplicate:", 11);
  out += key;
  return out;
}

// Scans without recursion, so the check itself cannot exhaust the stack. It measures depth only
// and does not validate: unbalanced closing brackets merely lower the count.
bool json_depth_within(std::string_view s, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string and expose later
      // brackets to the count.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}


// An integer too large for 64 bits arrives here as f64, so 18446744073709551616 is described as
// floating point `1.8446744073709552e19`.
std::string describe_number(const json_number& n) {
  switch (n.kind) {
    case json_number::form::u64: return fmt::format("integer `{}`", n.u);
    case json_number::form::i64: return fmt::format("integer `{}`", n.i);
    case json_number::form::f64: break;
  }
  return fmt::format("floating point `{}`", format_double(n.f));
}

// ---- text_source ---------------------------------------------------------

unexpected_error text_source::fail_at(std::string_view message, std::size_t index) const {
  // fail_peek passes one past the current position, which at the end of input would lie outside
  // the text.
  index = std::min(index, text_.size());
  std::string_view before = text_.substr(0, index);
  std::size_t nl = before.rfind('\n');
  std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return qbk::fail("json", fmt::format("{} at line {} column {}", message, line, index - line_start));
}

unexpected_error text_source::fail(std::string_view message) const { return fail_at(message, pos_); }
// Used when the offending byte has been looked at but not consumed: adding one makes the column
// point at that byte, as fail does for a byte already taken.
unexpected_error text_source::fail_peek(std::string_view message) const { return fail_at(message, pos_ + 1); }

// Moves the position past white space but not past the byte returned, so repeated calls give the
// same answer.
std::optional<unsigned char> text_source::peek_byte() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return static_cast<unsigned char>(text_[pos_]);
}

// Judges by the first byte alone; whether the rest is well formed shows only when the value is
// taken. "nope" peeks as null and then fails in take_null.
result<json_kind> text_source::peek() {
  auto c = peek_byte();
  if (!c) return fail_peek("EOF while parsing a value");
  switch (*c) {
    case 'n': return json_kind::null;
    case 't':
    case 'f': return json_kind::boolean;
    case '"': return json_kind::string;
    case '[': return json_kind::array;
    case '{': return json_kind::object;
    default:
      if (*c == '-' || is_digit(*c)) return json_kind::number;
      return fail_peek("expected value");
  }
}

result<void> text_source::expect_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    // The byte is consumed before it is compared, so the error position includes the one that did
    // not match.
    if (text_[pos_++] != want) return fail("expected ident");
  }
  return {};
}

// Skips the 'n' that peek saw without checking it again.
result<void> text_source::take_null() {
  ++pos_;
  return expect_ident("ull");
}

result<bool> text_source::take_bool() {
  // Anything other than 't' is taken to be the 'f' of false, which holds only after peek has
  // reported a boolean.
  bool v = text_[pos_++] == 't';
  if (auto r = expect_ident(v ? "rue" : "alse"); !r) return qbk::fail(r.error());
  return v;
}

// Returns the unescaped text. Each round of the loop handles the closing quote, a plain run, one
// multi-byte character or one escape, so raw bytes and escapes may mix freely.
result<std::string> text_source::take_string() {
  ++pos_;  // opening quote
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      // Consumed first so that the reported column covers the bad byte. A raw line feed inside a
      // string ends up here; it must be written as an escape.
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c < 0x80 && c != '\\') {
      // A run of plain characters is copied at once: long lists (the meeting
      // index) are mostly such runs.
      std::size_t end = pos_ + 1;
      while (end < text_.size()) {
        auto d = static_cast<unsigned char>(text_[end]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++end;
      }
      out.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    if (c != '\\') {
      // A length of 0 marks a malformed sequence. Otherwise all n bytes are copied together,
      // leaving the position on a character boundary.
      std::size_t n = common::utf8_sequence_length(text_, pos_);
      if (n == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits from the current position, most significant first, and
        // leaves the position after them; both halves of a surrogate pair use it.
        auto hex4 = [&]() -> result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return fail("EOF while parsing a string");
            int h = hex_value(static_cast<unsigned char>(text_[pos_++]));
            if (h < 0) return fail("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return v;
        };
        auto first = hex4();
        if (!first) return qbk::fail(first.error());
        std::uint32_t cp = *first;
        // A low surrogate may only come second, so one standing first has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return fail("unexpected end of hex escape");
          }
          pos_ += 2;
          auto second = hex4();
          if (!second) return qbk::fail(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return fail("invalid escape");
    }
  }
}

// Checks the JSON grammar by hand, remembering where the number starts and where its integer part
// ends, and only then converts. Integers that fit stay exact; the rest go through from_chars as a
// double.
result<json_number> text_source::take_number() {
  const std::size_t start = pos_;
  bool neg = false;
  if (text_[pos_] == '-') {
    neg = true;
    ++pos_;
  }
  auto digit_at = [&](std::size_t i) { return i < text_.size() && is_digit(static_cast<unsigned char>(text_[i])); };
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  if (text_[pos_] == '0') {
    ++pos_;
    // JSON forbids leading zeros: "01" fails here, while "0", "0.5" and "0e1" go on.
    if (digit_at(pos_)) return fail_peek("invalid number");
  } else if (digit_at(pos_)) {
    while (digit_at(pos_)) ++pos_;
  } else {
    ++pos_;
    return fail("invalid number");
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  // A point or an exponent needs at least one digit after it, so "1." and "1e+" fail.
  auto need_digits = [&]() -> result<void> {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (!digit_at(pos_)) {
      ++pos_;
      return fail("invalid number");
    }
    while (digit_at(pos_)) ++pos_;
    return {};
  };
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (auto r = need_digits(); !r) return qbk::fail(r.error());
  }
  bool negative_exponent = false;
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    // The sign is remembered because from_chars reports too large and too small with the same
    // error code.
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) negative_exponent = text_[pos_++] == '-';
    if (auto r = need_digits(); !r) return qbk::fail(r.error());
  }

  json_number n;
  if (!is_float) {
    std::uint64_t mag = 0;
    bool overflow = false;
    for (std::size_t i = start + (neg ? 1 : 0); i < int_end; ++i) {
      auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests before multiplying, so mag itself never wraps. With mag at 1844674407370955161, a
      // next digit of 5 still fits and gives the 64-bit maximum, while 6 overflows and sends the
      // number on to the double path.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      mag = mag * 10 + d;
    }
    constexpr std::uint64_t i64_min_mag = std::uint64_t{1} << 63;
    if (!overflow && !neg) {
      n.kind = json_number::form::u64;
      n.u = mag;
      return n;
    }
    // "-0" reads as a negative zero, like every other reader of this format.
    if (!overflow && neg && mag != 0 && mag <= i64_min_mag) {
      n.kind = json_number::form::i64;
      // The smallest int64 has no positive counterpart, so negating its magnitude would overflow;
      // it is assigned directly.
      n.i = mag == i64_min_mag ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      return n;
    }
  }
  n.kind = json_number::form::f64;
  // The whole number is parsed again from its sign on, so an oversized integer loses precision but
  // not its magnitude.
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto [ptr, ec] = std::from_chars(first, last, n.f);
  if (ec == std::errc::result_out_of_range) {
    // With a negative exponent the value is taken as too close to zero: 1e-400 reads as 0, and
    // -1e-400 as negative zero. Otherwise, as with 1e400, reading fails.
    if (!negative_exponent) return fail("number out of range");
    n.f = neg ? -0.0 : 0.0;  // underflow
  } else if (ec != std::errc() || ptr != last) {
    return fail("invalid number");
  }
  if (!std::isfinite(n.f)) return fail("number out of range");
  return n;
}

result<void> text_source::enter() {
  // The depth is raised here and lowered wherever a closing bracket is consumed. This bounds the
  // recursion of skip_value, take_any and the codecs; the 129th open container fails.
  if (++depth_ > max_depth) return fail("recursion limit exceeded");
  ++pos_;
  return {};
}

result<void> text_source::begin_object() { return enter(); }
result<void> text_source::begin_array() { return enter(); }

// The caller keeps one flag per container, true at the start, and must read or skip the member's
// value before the next call.
result<std::optional<std::string>> text_source::next_key(bool& first) {
  auto c = peek_byte();
  if (!c) return fail_peek("EOF while parsing an object");
  // Accepted at any point between members; a '}' after a comma is caught separately below as a
  // trailing comma.
  if (*c == '}') {
    ++pos_;
    --depth_;
    return std::optional<std::string>{};
  }
  if (!first) {
    if (*c != ',') return fail_peek("expected `,` or `}`");
    ++pos_;
    c = peek_byte();
    if (!c) return fail_peek("EOF while parsing an object");
    if (*c == '}') return fail_peek("trailing comma");
  }
  first = false;
  if (*c != '"') return fail_peek("key must be a string");
  auto key = take_string();
  if (!key) return qbk::fail(key.error());
  c = peek_byte();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c != ':') return fail_peek("expected `:`");
  // Leaves the position just after the colon; white space before the value is skipped by the next
  // peek.
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

// Only consumes the separator, leaving the element itself to the caller. An empty array gives
// false on the first call.
result<bool> text_source::next_element(bool& first) {
  auto c = peek_byte();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*c != ',') return fail_peek("expected `,` or `]`");
    ++pos_;
    c = peek_byte();
    if (!c) return fail_peek("EOF while parsing a list");
    if (*c == ']') return fail_peek("trailing comma");
  }
  first = false;
  return true;
}

// Anything but the closing bracket is an error. After a comma, the next byte merely decides
// between a trailing comma and a surplus element.
result<void> text_source::finish_array(std::size_t) {
  auto c = peek_byte();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (*c != ',') return fail_peek("expected `,` or `]`");
  ++pos_;
  c = peek_byte();
  if (c && *c == ']') return fail_peek("trailing comma");
  return fail_peek("trailing characters");
}

// Takes the value apart in full although nothing is kept, so malformed content under an unknown
// key still fails the read.
result<void> text_source::skip_value() {
  auto k = peek();
  if (!k) return qbk::fail(k.error());
  switch (*k) {
    case json_kind::null: return take_null();
    case json_kind::boolean: {
      auto b = take_bool();
      if (!b) return qbk::fail(b.error());
      return {};
    }
    case json_kind::number: {
      auto n = take_number();
      if (!n) return qbk::fail(n.error());
      return {};
    }
    case json_kind::string: {
      auto s = take_string();
      if (!s) return qbk::fail(s.error());
      return {};
    }
    case json_kind::array: {
      if (auto r = begin_array(); !r) return r;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return qbk::fail(more.error());
        if (!*more) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case json_kind::object: {
      if (auto r = begin_object(); !r) return r;
      bool first = true;
      for (;;) {
        auto key = next_key(first);
        if (!key) return qbk::fail(key.error());
        if (!*key) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case json_kind::other: break;
  }
  return fail("expected value");
}

result<nlohmann::json> text_source::take_any() {
  auto k = peek();
  if (!k) return qbk::fail(k.error());
  switch (*k) {
    case json_kind::null: {
      if (auto r = take_null(); !r) return qbk::fail(r.error());
      return nlohmann::json(nullptr);
    }
    case json_kind::boolean: {
      auto b = take_bool();
      if (!b) return qbk::fail(b.error());
      return nlohmann::json(*b);
    }
    case json_kind::number: {
      auto n = take_number();
      if (!n) return qbk::fail(n.error());
      // Keeps nlohmann's own number types, so a large unsigned value is not rounded through a
      // double.
      if (n->kind == json_number::form::u64) return nlohmann::json(n->u);
      if (n->kind == json_number::form::i64) return nlohmann::json(n->i);
      return nlohmann::json(n->f);
    }
    case json_kind::string: {
      auto s = take_string();
      if (!s) return qbk::fail(s.error());
      return nlohmann::json(std::move(*s));
    }
    case json_kind::array: {
      if (auto r = begin_array(); !r) return qbk::fail(r.error());
      nlohmann::json out = nlohmann::json::array();
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return qbk::fail(more.error());
        if (!*more) return out;
        auto v = take_any();
        if (!v) return v;
        out.push_back(std::move(*v));
      }
    }
    case json_kind::object: {
      if (auto r = begin_object(); !r) return qbk::fail(r.error());
      nlohmann::json out = nlohmann::json::object();
      bool first = true;
      for (;;) {
        auto key = next_key(first);
        if (!key) return qbk::fail(key.error());
        if (!*key) return out;
        auto v = take_any();
        if (!v) return v;
        // Inside a free-form value a repeated key replaces the earlier one; the duplicate check
        // belongs to declared records only.
        out[**key] = std::move(*v);
      }
    }
    case json_kind::other: break;
  }
  return fail("expected value");
}

// A scalar is consumed, so the error that follows is placed after it. An array or object is left
// unread, and the position stays at its opening bracket.
result<std::string> text_source::describe_unexpected() {
  auto k = peek();
  if (!k) return qbk::fail(k.error());
  switch (*k) {
    case json_kind::null:
      if (auto r = take_null(); !r) return qbk::fail(r.error());
      return std::string("null");
    case json_kind::boolean: {
      auto b = take_bool();
      if (!b) return qbk::fail(b.error());
      return fmt::format("boolean `{}`", *b);
    }
    case json_kind::number: {
      auto n = take_number();
      if (!n) return qbk::fail(n.error());
      return describe_number(*n);
    }
    case json_kind::string: {
      auto s = take_string();
      if (!s) return qbk::fail(s.error());
      return "string " + debug_quote(*s);
    }
    case json_kind::array: return std::string("sequence");
    case json_kind::object: return std::string("map");
    case json_kind::other: break;
  }
  return std::string("value");
}

result<void> text_source::finish() {
  // Any further byte fails, even a second well-formed value: "1 2" is an error.
  if (peek_byte()) return fail_peek("trailing characters");
  return {};
}

// ---- value_source --------------------------------------------------------

unexpected_error value_source::fail(std::string_view message) const {
  return qbk::fail("json", std::string(message));
}

result<json_kind> value_source::peek() {
  using t = nlohmann::json::value_t;
  switch (pending_->type()) {
    case t::null: return json_kind::null;
    case t::boolean: return json_kind::boolean;
    case t::number_integer:
    case t::number_unsigned:
    case t::number_float: return json_kind::number;
    case t::string: return json_kind::string;
    case t::array: return json_kind::array;
    case t::object: return json_kind::object;
    // Binary and discarded values have no JSON form, so no codec that checks the kind accepts
    // them.
    default: return json_kind::other;
  }
}

result<std::string> value_source::take_string() { return pending_->get<std::string>(); }
result<bool> value_source::take_bool() { return pending_->get<bool>(); }
result<void> value_source::take_null() { return {}; }

result<json_number> value_source::take_number() {
  using t = nlohmann::json::value_t;
  json_number n;
  if (pending_->type() == t::number_unsigned) {
    n.kind = json_number::form::u64;
    n.u = pending_->get<std::uint64_t>();
  } else if (pending_->type() == t::number_integer) {
    auto v = pending_->get<std::int64_t>();
    // A non-negative value may be stored as signed. Reporting it as u64 matches what the text
    // reader gives, so range checks and messages come out the same.
    if (v >= 0) {
      n.kind = json_number::form::u64;
      n.u = static_cast<std::uint64_t>(v);
    } else {
      n.kind = json_number::form::i64;
      n.i = v;
    }
  } else {
    n.kind = json_number::form::f64;
    n.f = pending_->get<double>();
  }
  return n;
}

result<void> value_source::begin_object() {
  // Pairs the node with an iterator at its first member. Only pointers are kept, so the parsed
  // value must outlive this source.
  frames_.push_back({pending_, pending_->cbegin()});
  return {};
}

// Makes the member's value the pending one and advances the iterator before the caller reads it; a
// nested container then gets a frame of its own. At the end the frame is popped, so the parent's
// continues.
result<std::optional<std::string>> value_source::next_key(bool& first) {
  first = false;
  frame& f = frames_.back();
  if (f.it == f.node->cend()) {
    frames_.pop_back();
    return std::optional<std::string>{};
  }
  std::string key = f.it.key();
  pending_ = &*f.it;
  ++f.it;
  return std::optional<std::string>(std::move(key));
}

// The frame works for arrays too, as nlohmann iterates both kinds with one iterator type.
result<void> value_source::begin_array() { return begin_object(); }

result<bool> value_source::next_element(bool& first) {
  first = false;
  frame& f = frames_.back();
  if (f.it == f.node->cend()) {
    frames_.pop_back();
    return false;
  }
  pending_ = &*f.it;
  ++f.it;
  return true;
}

result<void> value_source::finish_array(std::size_t) {
  frame& f = frames_.back();
  if (f.it != f.node->cend()) {
    // Reports the full size, not the surplus: five elements for a three-field record give "invalid
    // length 5".
    return fail(fmt::format("invalid length {}, expected fewer elements in array", f.node->size()));
  }
  frames_.pop_back();
  return {};
}

result<std::string> value_source::describe_unexpected() {
  using t = nlohmann::json::value_t;
  switch (pending_->type()) {
    case t::null: return std::string("null");
    case t::boolean: return fmt::format("boolean `{}`", pending_->get<bool>());
    case t::number_integer:
    case t::number_unsigned:
    case t::number_float: {
      // Goes through take_number so that a non-negative signed value is described like an unsigned
      // one. It has no failing path, hence the unchecked use of the result.
      auto n = take_number();
      return describe_number(*n);
    }
    case t::string: return "string " + debug_quote(pending_->get_ref<const std::string&>());
    case t::array: return std::string("sequence");
    case t::object: return std::string("map");
    case t::binary: return std::string("byte array");
    default: return std::string("value");
  }
}

// ---- json_writer ---------------------------------------------------------

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Unsigned, because a UTF-8 byte held in a signed char would be negative and pass the test for
  // control characters below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void json_writer::newline_indent() {
  out_ += '\n';
  // Two spaces per container still open. close drops its own entry first, so the closing bracket
  // lines up with the line that opened it.
  out_.append(2 * has_members_.size(), ' ');
}

// Runs before each key and each value in text mode. Once a key is written, its value needs neither
// comma nor line break, so the flag is cleared and nothing is added. In {"a":1,"b":2} the comma
// comes from the key "b" finding the member flag already set.
void json_writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  if (has_members_.back()) out_ += ',';
  has_members_.back() = true;
  if (pretty_) newline_indent();
}

// Gives a place to assign to: the root when nothing is open, a new last element in an array, or
// the member named by the latest key. A repeated key therefore overwrites the earlier member.
nlohmann::json& json_writer::slot() {
  if (open_.empty()) return root_;
  nlohmann::json& c = *open_.back();
  if (c.is_array()) {
    c.push_back(nullptr);
    return c.back();
  }
  return c[key_];
}

void json_writer::open(char c) {
  if (building_value_) {
    // Containers hold their elements in place: a pointer to the open one
    // stays valid, as nothing is added to its parent while it is open.
    nlohmann::json& v = slot();
    v = c == '{' ? nlohmann::json::object() : nlohmann::json::array();
    open_.push_back(&v);
    return;
  }
  before_value();
  out_ += c;
  has_members_.push_back(false);
}

void json_writer::close(char c) {
  if (building_value_) {
    open_.pop_back();
    return;
  }
  // Read before the entry is dropped: an empty container gets no line break and stays [] or {}.
  bool had = has_members_.back();
  has_members_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += c;
}

void json_writer::key(std::string_view k) {
  if (building_value_) {
    // Kept until slot uses it, so each key must be followed by its value before the next key is
    // given.
    key_.assign(k);
    return;
  }
  before_value();
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void json_writer::string(std::string_view s) {
  if (building_value_) {
    slot() = std::string(s);
    return;
  }
  before_value();
  append_json_string(out_, s);
}

void json_writer::boolean(bool b) {
  if (building_value_) {
    slot() = b;
    return;
  }
  before_value();
  out_ += b ? "true" : "false";
}

void json_writer::null() {
  if (building_value_) {
    slot() = nullptr;
    return;
  }
  before_value();
  out_ += "null";
}

void json_writer::integer(std::int64_t v) {
  // Text that is read back gives non-negative integers as unsigned.
  if (v >= 0) return unsigned_integer(static_cast<std::uint64_t>(v));
  if (building_value_) {
    slot() = v;
    return;
  }
  before_value();
  out_ += fmt::format("{}", v);
}

void json_writer::unsigned_integer(std::uint64_t v) {
  if (building_value_) {
    slot() = v;
    return;
  }
  before_value();
  out_ += fmt::format("{}", v);
}

void json_writer::number(double v) {
  // JSON has no form for infinity or NaN, so both styles write null in their place.
  if (!std::isfinite(v)) return null();
  if (building_value_) {
    slot() = v;
    return;
  }
  before_value();
  out_ += format_double(v);
}

// Replays a free-form value through the writer's own calls, so commas, indentation and value mode
// behave as for declared members. It recurses once per nesting level.
void json_writer::any(const nlohmann::json& v) {
  using t = nlohmann::json::value_t;
  switch (v.type()) {
    case t::boolean: return boolean(v.get<bool>());
    case t::number_integer: return integer(v.get<std::int64_t>());
    case t::number_unsigned: return unsigned_integer(v.get<std::uint64_t>());
    case t::number_float: return number(v.get<double>());
    case t::string: return string(v.get_ref<const std::string&>());
    case t::array:
      begin_array();
      for (const auto& e : v) any(e);
      return end_array();
    case t::object:
      begin_object();
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        key(it.key());
        any(*it);
      }
      return end_object();
    // Covers null itself as well as binary and discarded values.
    default: return null();
  }
}

}  // namespace qbk::common
