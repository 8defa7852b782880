/*
 * Checks a call's JSON arguments against the command's row and builds the object the handler
 * receives. read_command_args takes the row's keys in order, settles missing keys and optional
 * nulls itself, and passes the rest to check_value, which picks a checker by argument type. A
 * checker returns nullopt when the value reads and a detail text when it does not; the first
 * detail ends the read and is wrapped with the key and command name. Values are tested but not
 * converted, so accepted ones are copied through as sent.
 */
#include "bridge/command_args.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>


namespace qbk::bridge {
namespace {

using json = nlohmann::json;

// For a value of the wrong JSON kind; invalid_value is for the right kind outside its range. Read
// as u8, "x" is an invalid type and 256 an invalid value.
std::string invalid_type(const json& v, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(v), wanted);
}

std::string invalid_value(const json& v, std::string_view wanted) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(v), wanted);
}

// An unsigned integer no larger than `max`; the messages are those of the
// JSON reader reading u64 / u32 / u8.
std::optional<std::string> check_unsigned(const json& v, std::uint64_t max, std::string_view wanted) {
  // The unsigned test has to come first: is_number_integer is also true for unsigned values, and
  // one above INT64_MAX would turn negative when read as int64. The signed branch then covers
  // negatives and values that C++ code stored as signed. A float is refused as a type, even 5.0.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return invalid_value(v, wanted);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value(v, wanted);
    return std::nullopt;
  }
  return invalid_type(v, wanted);
}

std::optional<std::string> check_string(const json& v) {
  if (v.is_string()) return std::nullopt;
  return invalid_type(v, "a string");
}

std::optional<std::string> check_text_list(const json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& e : v) {
    if (auto err = check_string(e)) return err;
  }
  return std::nullopt;
}

std::optional<std::string> check_byte_list(const json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& e : v) {
    if (auto err = check_unsigned(e, 255, "u8")) return err;
  }
  return std::nullopt;
}

// One speaker turn: speaker (u32), text, start, end (seconds). Keys arrive
// parsed, so a repeated key already counts once; unknown keys are dropped.
// Value errors come before a missing field, as the record reader reports them.
std::optional<std::string> check_utterance(const json& v) {
  if (!v.is_object()) return invalid_type(v, "struct Utterance");
  static constexpr std::array<std::string_view, 4> keys{"speaker", "text", "start", "end"};
  // This pass judges only the keys that are present, so {"speaker": -1} reports the invalid value
  // rather than the missing `text`.
  for (auto key : keys) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    std::optional<std::string> err;
    if (key == "speaker") err = check_unsigned(*it, 0xFFFFFFFFull, "u32");
    else if (key == "text") err = check_string(*it);
    else if (!it->is_number()) err = invalid_type(*it, "f64");
    if (err) return err;
  }
  for (auto key : keys) {
    if (!v.contains(key)) return fmt::format("missing field `{}`", key);
  }
  return std::nullopt;
}

std::optional<std::string> check_utterance_list(const json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& e : v) {
    if (auto err = check_utterance(e)) return err;
  }
  return std::nullopt;
}

// The settings record is read by the reader its declaration carries; its
// first error is the detail.
std::optional<std::string> check_config(const arg_spec& spec, const json& v) {
  // record_args fills this in from the member's own reader. A row built without one fails every
  // value instead of letting it through unread.
  if (spec.check) return spec.check(v);
  return "no reader declared for the settings record";
}

std::optional<std::string> check_int32(const json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > 0x7FFFFFFFull) return invalid_value(v, "i32");
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return invalid_value(v, "i32");
    return std::nullopt;
  }
  return invalid_type(v, "i32");
}

std::optional<std::string> check_tray_update_status(const json& v) {
  if (!v.is_string()) return invalid_type(v, "a TrayUpdateStatus name");
  const auto& s = v.get_ref<const std::string&>();
  for (auto name : tray_update_statuses) {
    if (s == name) return std::nullopt;
  }
  std::string expected;
  for (auto name : tray_update_statuses) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
  return fmt::format("unknown variant `{}`, expected one of {}", s, expected);
}

// The detail for a present value, or nullopt when it reads. Optional types
// never see null here.
std::optional<std::string> check_value(const arg_spec& spec, const json& v) {
  // There is no default label, so a compiler's switch warning can point out an arg_type added
  // without a case.
  switch (spec.type) {
    case arg_type::text:
    case arg_type::optional_text:
      return check_string(v);
    case arg_type::boolean:
    case arg_type::optional_boolean:
      if (v.is_boolean()) return std::nullopt;
      return invalid_type(v, "a boolean");
    case arg_type::number:
      if (v.is_number()) return std::nullopt;
      return invalid_type(v, "f64");
    case arg_type::optional_index:
      return check_unsigned(v, UINT64_MAX, "u64");
    case arg_type::count32:
    case arg_type::optional_count32:
      return check_unsigned(v, 0xFFFFFFFFull, "u32");
    case arg_type::optional_text_list:
      return check_text_list(v);
    case arg_type::byte_list:
      return check_byte_list(v);
    case arg_type::config_record:
      return check_config(spec, v);
    case arg_type::tray_update_status:
      return check_tray_update_status(v);
    case arg_type::utterance_list:
      return check_utterance_list(v);
    case arg_type::optional_value:
      return std::nullopt;
    case arg_type::optional_int32:
      return check_int32(v);
  }
  return std::string("unsupported argument type");
}

}  // namespace

// Keep in step with check_value: a type missing from this list has its null sent to the checker,
// where text, for one, fails with "invalid type: null, expected a string".
bool optional_type(arg_type t) {
  switch (t) {
    case arg_type::optional_text:
    case arg_type::optional_boolean:
    case arg_type::optional_index:
    case arg_type::optional_count32:
    case arg_type::optional_text_list:
    case arg_type::optional_value:
    case arg_type::optional_int32:
      return true;
    default:
      return false;
  }
}

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      // dump writes a whole float as `1.0`, so the message cannot be mistaken for one about an
      // integer.
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      // dump adds the quotes and escapes. The replace handler matters because the default one
      // throws on invalid UTF-8, which would turn an error message into an exception.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string typed_args_text(std::string_view command, std::string_view detail) {
  return fmt::format("invalid args for command `{}`: {}", command, detail);
}

result<json> read_command_args(const command_row& row, const json& args, bool record_read_later) {
  json out = json::object();
  for (const auto& spec : row.args) {
    auto failed = [&](std::string_view detail) { return fail("args", invalid_args_text(spec.key, row.name, detail)); };
    if (args.is_binary()) {
      return failed(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", row.name,
                                spec.key));
    }
    // Stays a null pointer when the key is absent, which is distinct from a JSON null. An optional
    // argument treats the two alike; for a required one, absence fails below while a JSON null
    // goes on to the type check.
    const json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(std::string(spec.key));
      if (it != args.end()) value = &*it;
    }
    if (optional_type(spec.type) && (value == nullptr || value->is_null())) {
      out[std::string(spec.key)] = nullptr;
      continue;
    }
    // A row `paste_text` that needs `text`, given {}, ends in "invalid args `text` for command
    // `paste_text`: command paste_text missing required key text".
    if (value == nullptr) return failed(fmt::format("command {} missing required key {}", row.name, spec.key));
    // Only the settings record can be left to the later reader, and only after the presence test
    // above, so leaving it out still fails here.
    const bool later = record_read_later && spec.type == arg_type::config_record;
    if (!later) {
      if (auto detail = check_value(spec, *value)) return failed(*detail);
    }
    out[std::string(spec.key)] = *value;
  }
  return out;
}

}  // namespace qbk::bridge
