// Handlers that receive their arguments decoded into a record.
//
// A declared command (command_declaration.hpp) takes its row's keys from its
// record; the row checks the values, and the handler gets the record decoded
// instead of reading the JSON a second time with texts of its own.
//
// The record lists the row's keys in the row's order, required for the
// row's required types and std::optional for its optional ones;
// argument_record_problem() says where a record and its row differ, and the
// command tests hold every declared record to its row.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_args.hpp"
#include "bridge/command_registry.hpp"
#include "bridge/command_table.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace qbk::bridge {

// One key of an argument record as its declaration gives it.
struct record_key {
  std::string_view key;
  bool optional;  // a std::optional member: null or left out reads as none
};

struct argument_record {
  std::string_view command;
  std::string_view record;  // the record's declared name
  std::vector<record_key> keys;
};

// pure. "" when the record's keys are the row's, in order, with the same
// optionality; else what differs first.
std::string argument_record_problem(const command_row& row, const argument_record& record);

// The keys of a declared record, as its declaration lists them.
template <common::declared_record Args>
std::vector<record_key> record_keys() {
  std::vector<record_key> keys;
  const Args blank{};
  for (const auto& f : common::record_spec<Args>::fields) keys.push_back({f.key, f.absent(blank) && !f.required});
  return keys;
}

// any thread. Reads checked arguments into Args: the reader the dispatcher
// runs before the window rule (argument_reader).
template <common::declared_record Args>
result<std::shared_ptr<std::any>> read_argument_record(const nlohmann::json& args) {
  auto read = common::read_json_value<Args>(args);
  if (!read) return fail(read.error());
  return std::make_shared<std::any>(std::move(*read));
}

// the handler's thread. The record the dispatcher read for this call; a call
// that did not come through it is read here.
template <common::declared_record Args>
result<Args> take_argument_record(const command_call& call) {
  if (call.decoded) {
    if (auto* args = std::any_cast<Args>(call.decoded.get())) return std::move(*args);
  }
  auto read = common::read_json_value<Args>(call.args);
  if (!read) return fail("args", typed_args_text(call.name, read.error().message));
  return read;
}

}  // namespace qbk::bridge
