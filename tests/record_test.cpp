// The record reader/writer's member forms that the settings record does not
// use (numbers with fractions, maps, kept JSON values), as later records
// declare them.
#include <gtest/gtest.h>

#include "common/record.hpp"

namespace {

struct Span {
  double start = 0;
  std::int32_t speaker = -1;
  std::map<std::string, std::string> names;
  nlohmann::json extra;
  std::optional<std::vector<std::uint8_t>> bytes;

  bool operator==(const Span&) const = default;
};

// Every field optional, but its array form must hold them all.
struct Pair {
  std::optional<std::string> a;
  std::optional<bool> b;
};

// A member of a few named values, and one whose key may be left out or null.
enum class Mood { calm, loud };

struct Mark {
  Mood mood = Mood::calm;
  std::optional<std::optional<std::string>> note;
};

}  // namespace

template <>
struct qbk::common::string_enum<Mood> {
  static constexpr std::array names{std::string_view("calm"), std::string_view("loud")};
};

template <>
struct qbk::common::record_spec<Mark> {
  static constexpr std::string_view name = "Mark";
  static constexpr std::array fields{
      qbk::common::field<&Mark::mood>("mood", required),
      qbk::common::field<&Mark::note>("note", optional_key, omit_absent),
  };
};

template <>
struct qbk::common::record_spec<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr bool array_needs_every_field = true;
  static constexpr std::array fields{qbk::common::field<&Pair::a>("a"), qbk::common::field<&Pair::b>("b")};
};

template <>
struct qbk::common::record_spec<Span> {
  static constexpr std::string_view name = "Span";
  static constexpr std::array fields{
      qbk::common::field<&Span::start>("start", required),
      qbk::common::field<&Span::speaker>("speaker"),
      qbk::common::field<&Span::names>("names"),
      qbk::common::field<&Span::extra>("extra"),
      qbk::common::field<&Span::bytes>("bytes", optional_key, omit_absent),
  };
};

using namespace qbk::common;

TEST(Record, NumbersMapsAndKeptValues) {
  auto got = qbk::common::read_json_text<Span>(
      R"({"start":1,"speaker":-2,"names":{"0":"Ana","1":"Bo","0":"Al"},"extra":{"b":[1.5,null],"a":"x"},"bytes":[0,255]})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->start, 1.0);
  EXPECT_EQ(got->speaker, -2);
  EXPECT_EQ(got->names.at("0"), "Al");  // a map keeps the last of a repeated key
  EXPECT_EQ(got->extra["b"][0], 1.5);
  EXPECT_EQ(qbk::common::write_json(*got),
            R"({"start":1.0,"speaker":-2,"names":{"0":"Al","1":"Bo"},"extra":{"a":"x","b":[1.5,null]},"bytes":[0,255]})");

  Span s;
  s.start = 0.1;
  EXPECT_EQ(qbk::common::write_json(s), R"({"start":0.1,"speaker":-1,"names":{},"extra":null})");
  EXPECT_EQ(qbk::common::write_json(s, json_style::pretty), "{\n  \"start\": 0.1,\n  \"speaker\": -1,\n  \"names\": {},\n  \"extra\": null\n}");
  s.start = 1e21;
  EXPECT_EQ(qbk::common::write_json(s).substr(0, 15), R"({"start":1e21,")");

  struct row {
    const char* text;
    const char* message;
  };
  for (const auto& r : std::vector<row>{
           {R"({"start":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 12"},
           {R"({"start":0,"speaker":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 31"},
           {R"({"start":0,"bytes":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 23"},
           {R"({"start":1e999})", "number out of range at line 1 column 14"},
           {R"({"start":0,"names":[]})", "invalid type: sequence, expected a map at line 1 column 19"},
           {R"([])", "invalid length 0, expected struct Span with 5 elements at line 1 column 2"},
       }) {
    auto bad = qbk::common::read_json_text<Span>(r.text);
    ASSERT_FALSE(bad.has_value()) << r.text;
    EXPECT_EQ(bad.error().message, r.message) << r.text;
  }
  auto value = qbk::common::read_json_value<Span>(nlohmann::json::parse(R"({"start":2.5,"names":{"a":"b"},"extra":[1]})"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->start, 2.5);
  EXPECT_EQ(value->extra, nlohmann::json::parse("[1]"));
}

// A value whose reader kept a repeated key under its mark: the value reader
// refuses the repeat of a declared key and reads past any other, and an
// array form that must hold every field is refused when short.
TEST(Record, ValueReaderRefusesMarkedRepeatsAndShortWholeArrays) {
  struct row {
    nlohmann::json value;
    const char* message;  // empty: read
  };
  nlohmann::json repeated_a = {{"a", "x"}, {"b", true}};
  repeated_a[duplicate_key_mark("a")] = "y";
  nlohmann::json repeated_other = {{"a", "x"}, {"c", 1}};
  repeated_other[duplicate_key_mark("c")] = 2;
  for (const auto& r : std::vector<row>{
           {repeated_a, "duplicate field `a`"},
           {repeated_other, ""},
           {nlohmann::json::array({"x", true}), ""},
           {nlohmann::json::array({"x"}), "invalid length 1, expected struct Pair with 2 elements"},
           {nlohmann::json::array(), "invalid length 0, expected struct Pair with 2 elements"},
       }) {
    auto got = read_json_value<Pair>(r.value);
    if (*r.message == 0) {
      EXPECT_TRUE(got.has_value()) << r.value.dump() << " -> " << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value()) << r.value.dump();
      EXPECT_EQ(got.error().message, r.message) << r.value.dump();
    }
  }
  // The text reader has no marks: such a key in text is just another key.
  EXPECT_TRUE(read_json_text<Pair>(R"({"a":"x","\u0000duplicate:a":"y"})").has_value());
  EXPECT_EQ(debug_quote("a\"b\\\n\x01"), R"("a\"b\\\n\u{1}")");
}

// A named value is written and typed as one of its names and reads only as
// one of them; a key left out and a null one read and write back apart.
TEST(Record, NamedValuesAndANullKeptApartFromALeftOutKey) {
  EXPECT_EQ(ts_of<Mark>::type(), R"({ mood: "calm" | "loud"; note?: string | null })");
  for (const char* text : {R"({"mood":"loud"})", R"({"mood":"calm","note":null})", R"({"mood":"calm","note":"x"})"}) {
    auto got = read_json_text<Mark>(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
    EXPECT_EQ(write_json(*got), text);
    auto value = read_json_value<Mark>(nlohmann::json::parse(text));
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(to_json_value(*value), nlohmann::json::parse(text));
  }
  struct row {
    const char* text;
    const char* message;
  };
  for (const auto& r : std::vector<row>{
           {R"({"mood":"quiet"})", "unknown variant `quiet`, expected `calm` or `loud` at line 1 column 15"},
           {R"({"mood":"Calm"})", "unknown variant `Calm`, expected `calm` or `loud` at line 1 column 14"},
           {R"({"mood":1})", "invalid type: integer `1`, expected a name at line 1 column 9"},
           {R"({"mood":null})", "invalid type: null, expected a name at line 1 column 12"},
       }) {
    auto bad = read_json_text<Mark>(r.text);
    ASSERT_FALSE(bad.has_value()) << r.text;
    EXPECT_EQ(bad.error().message, r.message) << r.text;
  }
  const std::string_view names[] = {"a", "b", "c"};
  EXPECT_EQ(expected_names(names, 1), "`a`");
  EXPECT_EQ(expected_names(names, 3), "one of `a`, `b`, `c`");
}
