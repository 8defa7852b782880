// Reading a command's arguments by its row's schema.
//
// The pages send a JSON object with camelCase keys (or, through the bridge, a
// raw byte payload, which no command accepts). Arguments are read in the
// row's order; the first that cannot be read fails the whole call with
//   invalid args `<key>` for command `<command>`: <detail>
// and the handler never runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "bridge/command_table.hpp"

namespace qbk::bridge {

// any thread. On success: an object holding exactly the row's keys, each
// with its value as sent (JSON null for an optional argument left out or
// sent as null); keys the row does not list are dropped. On failure: the
// error's message is the invalid-args text. A JSON binary value stands for
// the bridge's raw byte payload; null or a non-object stands for "no keys".
// With `record_read_later`, a settings-record value is only required to be
// there: the handler's own argument reader reads it next (argument_reader).
result<nlohmann::json> read_command_args(const command_row& row, const nlohmann::json& args,
                                         bool record_read_later = false);

// any thread. The JSON reader's description of a value, as used in
// "invalid type: <found>, expected <wanted>": null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);

// pure. True for the types that read a missing key or null as none.
bool optional_type(arg_type t);

// any thread. The invalid-args text itself.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

// any thread. The text when arguments the row accepted do not read into the
// handler's record (the record and the row disagree).
std::string typed_args_text(std::string_view command, std::string_view detail);

}  // namespace qbk::bridge
