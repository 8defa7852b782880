// The record reader/writer: strict JSON reading and exact writing of plain
// records, each declared once.
//
// Why our own: nlohmann's DOM keeps the last of duplicate keys, accepts a
// byte-order mark and gives no positions, while the files and replies we read
// must fail on duplicates, name the first problem with its position, and keep
// a fixed key order when written.
//
// Declaring a record
// ------------------
//   struct Entry { std::string time; std::optional<std::string> app; std::uint32_t n = 7; };
//
//   template <> struct qbk::record_spec<Entry> {
//     static constexpr std::string_view name = "Entry";          // "struct Entry" in messages
//     static constexpr std::array fields{
//         field<&Entry::time>("time", required),                 // missing -> "missing field `time`"
//         field<&Entry::app>("app", optional_key, omit_absent),  // absent optional: key left out
//         field<&Entry::n>("n"),                                 // missing -> the member's initializer
//     };
//   };
//
// The member's type picks the JSON form: std::string (a string), bool,
// any integer type (a JSON integer in that type's range), double (any
// number), std::vector<T> (an array), std::map<std::string, T> (an object),
// std::optional<T> (T or null; null reads as absent and is written as null,
// or left out with `omit_absent`), nlohmann::json (any value, kept as is),
// an enumeration with a string_enum<E> (one of its names; another string
// fails with "unknown variant `x`, expected `a` or `b`"), and any other
// declared record (an object, or an array in key order).
// std::optional<std::optional<T>> with `omit_absent` tells a key left out
// (the outer absence) from a null (the inner one).
// A value of the wrong form always fails; null is accepted only for
// std::optional members.
//
// Reading a record (both readers):
//  - members are taken in the order they arrive; keys match exactly (after
//    unescaping, case-sensitive); unknown keys are read past and dropped;
//  - a key seen twice fails with "duplicate field `{key}`" (a null counts as seen);
//  - when the object ends, the first required key (in declaration order) not
//    seen fails with "missing field `{key}`"; other missing keys keep the
//    value of the member's initializer (the record is value-initialised);
//  - an array is read as the values of the keys in declaration order: too few
//    for the required keys fails with "invalid length {count}, expected struct
//    {name} with {field count} elements"; too many fails ("trailing
//    characters" in text, "invalid length {count}, expected fewer elements in
//    array" from a parsed value);
//    (a record declared with `array_needs_every_field` needs them all);
//  - any other value fails with "invalid type: {found}, expected struct {name}".
// The text reader (read_json_text) allows only white space around the one
// value (a byte-order mark fails) and ends every message with
// " at line {line} column {column}". The value reader (read_json_value) reads
// an already parsed nlohmann value: no positions, members in key order.
//
// Writing (write_json): every member in declaration order, compact (no white
// space) or pretty (two-space indent, "key": value, [] and {} when empty, no
// final line feed). Strings escape '"', '\\', \b \t \n \f \r and other
// control characters as \u00xx; all other bytes are written as they are.
//
// All functions are pure and may run on any thread.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::common {

// ---- Reading sources -----------------------------------------------------

enum class json_kind { null, boolean, number, string, array, object, other };

// A JSON number as read: a non-negative integer, a negative integer, or
// anything else (a fraction, an exponent, or an integer beyond 64 bits).
struct json_number {
  enum class form { u64, i64, f64 } kind = form::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Pull reader over JSON text with serde-like messages and positions.
class text_source {
 public:
  explicit text_source(std::string_view text) : text_(text) {}

  static constexpr bool has_positions = true;

  // Skips white space; fails at the end of input or on a byte no value starts with.
  result<json_kind> peek();
  result<std::string> take_string();
  result<bool> take_bool();
  result<void> take_null();
  result<json_number> take_number();

  result<void> begin_object();
  // Next member's key (its ':' consumed), or nullopt once '}' is consumed.
  result<std::optional<std::string>> next_key(bool& first);
  result<void> begin_array();
  // true when another element follows, false once ']' is consumed.
  result<bool> next_element(bool& first);
  // After the last element a record reads: ']' must follow.
  result<void> finish_array(std::size_t count);

  result<void> skip_value();
  // Reads nlohmann-compatible DOM of the next value (for nlohmann::json members).
  result<nlohmann::json> take_any();
  // Describes the next value for an "invalid type" message, consuming a scalar.
  result<std::string> describe_unexpected();
  // Only white space may follow the value.
  result<void> finish();

  // The message with " at line L column C" for the position after the last
  // consumed byte.
  unexpected_error fail(std::string_view message) const;

 private:
  unexpected_error fail_peek(std::string_view message) const;
  unexpected_error fail_at(std::string_view message, std::size_t index) const;
  std::optional<unsigned char> peek_byte();  // after white space
  result<void> expect_ident(std::string_view rest);
  result<void> enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Walks an already parsed nlohmann value; messages carry no position.
class value_source {
 public:
  explicit value_source(const nlohmann::json& value) : pending_(&value) {}

  static constexpr bool has_positions = false;

  result<json_kind> peek();
  result<std::string> take_string();
  result<bool> take_bool();
  result<void> take_null();
  result<json_number> take_number();

  result<void> begin_object();
  result<std::optional<std::string>> next_key(bool& first);
  result<void> begin_array();
  result<bool> next_element(bool& first);
  result<void> finish_array(std::size_t count);

  result<void> skip_value() { return {}; }
  result<nlohmann::json> take_any() { return *pending_; }
  result<std::string> describe_unexpected();
  result<void> finish() { return {}; }

  unexpected_error fail(std::string_view message) const;

 private:
  struct frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator it;
  };
  const nlohmann::json* pending_;
  std::vector<frame> frames_;
};

// ---- Writer --------------------------------------------------------------

// compact and pretty write text; value builds the nlohmann value the
// compact text would parse to, without the text (take_value()).
enum class json_style { compact, pretty, value };

class json_writer {
 public:
  explicit json_writer(json_style style)
      : pretty_(style == json_style::pretty), building_value_(style == json_style::value) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void any(const nlohmann::json& v);

  std::string take() { return std::move(out_); }
  nlohmann::json take_value() { return std::move(root_); }

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void newline_indent();
  // The value mode's place for the next value.
  nlohmann::json& slot();

  bool pretty_;
  bool building_value_;
  std::string out_;
  std::vector<bool> has_members_;  // one per open container
  bool after_key_ = false;
  nlohmann::json root_;
  std::vector<nlohmann::json*> open_;  // value mode: the open containers
  std::string key_;                    // value mode: the key of the next member
};

// The deepest nesting of arrays and objects any reader of ours accepts.
// Deeper input fails: parsing and writing it would exhaust the stack.
inline constexpr int k_max_json_depth = 128;

// Whether the arrays and objects of JSON text `s` nest at most `limit` deep
// (brackets inside strings do not count). Checked before handing text of our
// own files to nlohmann's parser, whose writer recurses once per level.
bool json_depth_within(std::string_view s, int limit = k_max_json_depth);

// Escapes a string as serde writes it, quotes included.
void append_json_string(std::string& out, std::string_view s);
// A string as "invalid type" messages and debug log lines quote it: in double
// quotes, with '"', '\\', \n, \r, \t escaped and other control bytes as \u{hex}.
std::string debug_quote(std::string_view s);
// The found-value description of "invalid type" messages: `string "x"`, `integer `5``, ...
std::string describe_number(const json_number& n);

// ---- Record declarations -------------------------------------------------

template <class R>
struct record_spec;  // specialise with `name` and `fields`; optionally
                     // `array_needs_every_field = true` (below)

// A value built by a reader that keeps a repeated key (speech_stream's strict
// reader) holds the repeat under this key. The value reader fails a declared
// key's mark with "duplicate field `{key}`", as the text reader fails the
// repeat itself; other readers of the value never see a declared key there.
std::string duplicate_key_mark(std::string_view key);

template <class T>
concept declared_record = requires {
  record_spec<T>::name;
  record_spec<T>::fields;
};

enum field_presence : std::uint8_t { optional_key, required };
enum field_absent_form : std::uint8_t { null_absent, omit_absent };

// One address per C++ type (the program is built without RTTI): code that
// maps member types to a vocabulary of its own compares against it.
template <class T>
struct type_key {
  static constexpr char id = 0;
};
template <class T>
constexpr const void* type_id_of() {
  return &type_key<T>::id;
}

template <class R>
struct field_def {
  std::string_view key;
  bool required;
  bool omit_when_absent;
  result<void> (*read_text)(text_source&, R&);
  result<void> (*read_value)(value_source&, R&);
  void (*write)(json_writer&, const R&);
  bool (*absent)(const R&);
  // The member's C++ type (the command table derives an argument's type from it).
  const void* member_type;
  // The member's TypeScript type (ts_of), and that of its value when
  // present (an optional's value type): an optional left out when absent is
  // written `key?: T`, any other member `key: <ts>`.
  std::string (*ts)();
  std::string (*ts_present)();
};

template <class T>
struct codec;

// ---- TypeScript of the declared types ------------------------------------
//
// ts_of<T>::type() is the TypeScript of the JSON that codec<T> writes: the
// page typings of command answers come from it. A type with a codec of its
// own says its TypeScript with a specialisation next to that codec; any
// other type reads as `unknown`.

template <class T>
struct ts_of {
  static std::string type() { return "unknown"; }
};

// pure. `t` as an element or member of a union: parenthesised when it is a
// union itself ("(string | null)[]").
std::string ts_element(const std::string& t);

template <>
struct ts_of<std::string> {
  static std::string type() { return "string"; }
};
template <>
struct ts_of<bool> {
  static std::string type() { return "boolean"; }
};
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
struct ts_of<T> {
  static std::string type() { return "number"; }
};
template <class T>
struct ts_of<std::optional<T>> {
  static std::string type() { return ts_element(ts_of<T>::type()) + " | null"; }
};
// Both absences write null (the outer one is told apart only by a key left
// out, `omit_absent`).
template <class T>
struct ts_of<std::optional<std::optional<T>>> {
  static std::string type() { return ts_of<std::optional<T>>::type(); }
};
template <class T>
struct ts_of<std::vector<T>> {
  static std::string type() { return ts_element(ts_of<T>::type()) + "[]"; }
};
template <class T>
struct ts_of<std::map<std::string, T>> {
  static std::string type() { return "Record<string, " + ts_of<T>::type() + ">"; }
};

template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
  using record = R;
  using type = T;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <auto Member>
constexpr auto field(std::string_view key, field_presence presence = optional_key,
                     field_absent_form absent_form = null_absent) {
  using R = typename member_traits<decltype(Member)>::record;
  using T = typename member_traits<decltype(Member)>::type;
  return field_def<R>{
      key,
      presence == required,
      absent_form == omit_absent && is_optional<T>::value,
      [](text_source& s, R& r) { return codec<T>::read(s, r.*Member); },
      [](value_source& s, R& r) { return codec<T>::read(s, r.*Member); },
      [](json_writer& w, const R& r) { codec<T>::write(w, r.*Member); },
      [](const R& r) {
        if constexpr (is_optional<T>::value) return !(r.*Member).has_value();
        else return false;
      },
      type_id_of<T>(),
      [] { return ts_of<T>::type(); },
      [] {
        if constexpr (is_optional<T>::value) return ts_of<typename T::value_type>::type();
        else return ts_of<T>::type();
      },
  };
}

template <class S>
result<void> invalid_type(S& src, std::string_view expected) {
  auto found = src.describe_unexpected();
  if (!found) return fail(found.error());
  return src.fail(fmt::format("invalid type: {}, expected {}", *found, expected));
}

// ---- Codecs of the member types ------------------------------------------

template <>
struct codec<std::string> {
  static std::string expected() { return std::string("a string"); }
  template <class S>
  static result<void> read(S& src, std::string& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k != json_kind::string) return invalid_type(src, expected());
    auto s = src.take_string();
    if (!s) return fail(s.error());
    out = std::move(*s);
    return {};
  }
  static void write(json_writer& w, const std::string& v) { w.string(v); }
};

template <>
struct codec<bool> {
  static std::string expected() { return std::string("a boolean"); }
  template <class S>
  static result<void> read(S& src, bool& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k != json_kind::boolean) return invalid_type(src, expected());
    auto b = src.take_bool();
    if (!b) return fail(b.error());
    out = *b;
    return {};
  }
  static void write(json_writer& w, bool v) { w.boolean(v); }
};

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct codec<T> {
  static std::string expected() { return std::string(integer_name<T>()); }
  template <class S>
  static result<void> read(S& src, T& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k != json_kind::number) return invalid_type(src, expected());
    auto n = src.take_number();
    if (!n) return fail(n.error());
    using F = json_number::form;
    if (n->kind == F::f64) {
      return src.fail(fmt::format("invalid type: {}, expected {}", describe_number(*n), expected()));
    }
    bool fits = false;
    if (n->kind == F::u64) {
      fits = n->u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (fits) out = static_cast<T>(n->u);
    } else if constexpr (std::is_signed_v<T>) {
      fits = n->i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
             n->i <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
      if (fits) out = static_cast<T>(n->i);
    }
    if (!fits) return src.fail(fmt::format("invalid value: {}, expected {}", describe_number(*n), expected()));
    return {};
  }
  static void write(json_writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.integer(static_cast<std::int64_t>(v));
    else w.unsigned_integer(static_cast<std::uint64_t>(v));
  }
};

template <>
struct codec<double> {
  static std::string expected() { return std::string("f64"); }
  template <class S>
  static result<void> read(S& src, double& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k != json_kind::number) return invalid_type(src, expected());
    auto n = src.take_number();
    if (!n) return fail(n.error());
    using F = json_number::form;
    out = n->kind == F::u64 ? static_cast<double>(n->u) : n->kind == F::i64 ? static_cast<double>(n->i) : n->f;
    return {};
  }
  static void write(json_writer& w, double v) { w.number(v); }
};

template <>
struct codec<nlohmann::json> {
  static std::string expected() { return std::string("any value"); }
  template <class S>
  static result<void> read(S& src, nlohmann::json& out) {
    auto v = src.take_any();
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
  static void write(json_writer& w, const nlohmann::json& v) { w.any(v); }
};

// An enumeration written as one of its names: specialise string_enum<E>
// with `names`, the name of each value in the order of the values (0, 1, ...).
template <class E>
struct string_enum;

template <class E>
concept named_enum = std::is_enum_v<E> && requires { string_enum<E>::names; };

// pure. "`a`", "`a` or `b`", "one of `a`, `b`, `c`": what an unknown name was expected to be.
std::string expected_names(const std::string_view* names, std::size_t count);

template <named_enum E>
struct ts_of<E> {
  static std::string type() {
    std::string out;
    for (auto n : string_enum<E>::names) out += (out.empty() ? "\"" : " | \"") + std::string(n) + "\"";
    return out;
  }
};

template <named_enum E>
struct codec<E> {
  static constexpr const auto& names = string_enum<E>::names;
  static std::string expected() { return std::string("a name"); }
  template <class S>
  static result<void> read(S& src, E& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k != json_kind::string) return invalid_type(src, expected());
    auto s = src.take_string();
    if (!s) return fail(s.error());
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (names[i] == *s) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return src.fail(fmt::format("unknown variant `{}`, expected {}", *s, expected_names(std::data(names), std::size(names))));
  }
  static void write(json_writer& w, E v) { w.string(names[static_cast<std::size_t>(v)]); }
};

template <class T>
struct codec<std::optional<T>> {
  static std::string expected() { return codec<T>::expected(); }
  template <class S>
  static result<void> read(S& src, std::optional<T>& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k == json_kind::null) {
      // An optional of an optional holds a null that is there as a present
      // inner absence: only a key left out leaves the outer one empty.
      if constexpr (is_optional<T>::value) out.emplace();
      else out.reset();
      return src.take_null();
    }
    T v{};
    auto r = codec<T>::read(src, v);
    if (!r) return r;
    out = std::move(v);
    return {};
  }
  static void write(json_writer& w, const std::optional<T>& v) {
    if (v) codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct codec<std::vector<T>> {
  static std::string expected() { return std::string("a sequence"); }
  template <class S>
  static result<void> read(S& src, std::vector<T>& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k != json_kind::array) return invalid_type(src, expected());
    if (auto r = src.begin_array(); !r) return r;
    out.clear();
    bool first = true;
    for (;;) {
      auto more = src.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) return {};
      T v{};
      if (auto r = codec<T>::read(src, v); !r) return r;
      out.push_back(std::move(v));
    }
  }
  static void write(json_writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) codec<T>::write(w, e);
    w.end_array();
  }
};

// Later keys replace earlier ones, as a map reader does.
template <class T>
struct codec<std::map<std::string, T>> {
  static std::string expected() { return std::string("a map"); }
  template <class S>
  static result<void> read(S& src, std::map<std::string, T>& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k != json_kind::object) return invalid_type(src, expected());
    if (auto r = src.begin_object(); !r) return r;
    out.clear();
    bool first = true;
    for (;;) {
      auto key = src.next_key(first);
      if (!key) return fail(key.error());
      if (!*key) return {};
      T v{};
      if (auto r = codec<T>::read(src, v); !r) return r;
      out.insert_or_assign(std::move(**key), std::move(v));
    }
  }
  static void write(json_writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// A declared record: its members in declaration order, as one object type.
template <declared_record R>
struct ts_of<R> {
  static std::string type() {
    std::string out = "{";
    bool first = true;
    for (const auto& f : record_spec<R>::fields) {
      out += first ? " " : "; ";
      first = false;
      out += std::string(f.key) + (f.omit_when_absent ? "?: " + f.ts_present() : ": " + f.ts());
    }
    return out + (first ? "}" : " }");
  }
};

template <declared_record R>
struct codec<R> {
  using spec = record_spec<R>;
  static constexpr std::size_t count = std::size(spec::fields);

  static std::string expected() { return fmt::format("struct {}", spec::name); }

  template <class S>
  static const auto& reader(const field_def<R>& f) {
    if constexpr (std::is_same_v<S, text_source>) return f.read_text;
    else return f.read_value;
  }

  template <class S>
  static result<void> read(S& src, R& out) {
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k == json_kind::object) return read_object(src, out);
    if (*k == json_kind::array) return read_array(src, out);
    return invalid_type(src, expected());
  }

  // The declared field whose duplicate mark `key` is.
  static std::optional<std::size_t> marked_field(std::string_view key) {
    static constexpr std::string_view prefix{"\0duplicate:", 11};
    if (!key.starts_with(prefix)) return std::nullopt;
    key.remove_prefix(prefix.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (spec::fields[i].key == key) return i;
    }
    return std::nullopt;
  }

  // A record declared with `array_needs_every_field = true` refuses an array
  // shorter than its field list even where the missing fields are optional.
  static constexpr bool whole_array = [] {
    if constexpr (requires { spec::array_needs_every_field; }) return spec::array_needs_every_field;
    else return false;
  }();

  template <class S>
  static result<void> read_object(S& src, R& out) {
    if (auto r = src.begin_object(); !r) return r;
    std::array<bool, count> seen{};
    bool first = true;
    for (;;) {
      auto key = src.next_key(first);
      if (!key) return fail(key.error());
      if (!*key) break;
      std::size_t i = 0;
      while (i < count && spec::fields[i].key != **key) ++i;
      if (i == count) {
        if constexpr (!S::has_positions) {
          if (auto repeated = marked_field(**key)) {
            return src.fail(fmt::format("duplicate field `{}`", spec::fields[*repeated].key));
          }
        }
        if (auto r = src.skip_value(); !r) return r;
        continue;
      }
      if (seen[i]) return src.fail(fmt::format("duplicate field `{}`", spec::fields[i].key));
      seen[i] = true;
      if (auto r = reader<S>(spec::fields[i])(src, out); !r) return r;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (spec::fields[i].required && !seen[i]) {
        return src.fail(fmt::format("missing field `{}`", spec::fields[i].key));
      }
    }
    return {};
  }

  template <class S>
  static result<void> read_array(S& src, R& out) {
    if (auto r = src.begin_array(); !r) return r;
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      auto more = src.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) {
        for (std::size_t j = i; j < count; ++j) {
          if (whole_array || spec::fields[j].required) {
            return src.fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, spec::name,
                                        count));
          }
        }
        return {};
      }
      if (auto r = reader<S>(spec::fields[i])(src, out); !r) return r;
    }
    return src.finish_array(count);
  }

  static void write(json_writer& w, const R& r) {
    w.begin_object();
    for (const auto& f : spec::fields) {
      if (f.omit_when_absent && f.absent(r)) continue;
      w.key(f.key);
      f.write(w, r);
    }
    w.end_object();
  }
};

// ---- Entry points --------------------------------------------------------

// The whole text is one value of T with only white space around it.
template <class T>
result<T> read_json_text(std::string_view text) {
  text_source src(text);
  T out{};
  if (auto r = codec<T>::read(src, out); !r) return fail(r.error());
  if (auto r = src.finish(); !r) return fail(r.error());
  return out;
}

template <class T>
result<T> read_json_value(const nlohmann::json& value) {
  value_source src(value);
  T out{};
  if (auto r = codec<T>::read(src, out); !r) return fail(r.error());
  return out;
}

template <class T>
std::string write_json(const T& value, json_style style = json_style::compact) {
  json_writer w(style);
  codec<T>::write(w, value);
  return w.take();
}

// The compact form as an nlohmann value, for command results. Object keys
// then come in nlohmann's order; the members and their values are the same.
// Built directly: a long list (the meeting index) is not written out as
// text and parsed again.
template <class T>
nlohmann::json to_json_value(const T& value) {
  json_writer w(json_style::value);
  codec<T>::write(w, value);
  return w.take_value();
}

}  // namespace qbk::common
