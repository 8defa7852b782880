// Handlers that receive their arguments decoded into a record.
//
// A declared command (command_declaration.hpp) takes its row's keys from its
// record. A module that still registers by name keeps its row in
// command_table.cpp, which says which keys it takes and checks their values;
// the handler then names the record those keys fill and gets it decoded,
// instead of reading the JSON a second time with texts of its own:
//
//   struct transcribe_call { std::vector<std::uint8_t> wav_bytes; std::string email, token; };
//   template <> struct qbk::common::record_spec<transcribe_call> {
//     static constexpr std::string_view name = "TranscribeArgs";
//     static constexpr std::array fields{field<&transcribe_call::wav_bytes>("wavBytes", required), ...};
//   };
//   bridge::register_command<transcribe_call>("transcribe",
//       [](const bridge::command_call& call, transcribe_call args) -> result<nlohmann::json> { ... });
//
// The record lists the row's keys in the row's order, required for the
// row's required types and std::optional for its optional ones;
// argument_record_problem() says where a record and its row differ, and the
// command tests hold every registered record to its row.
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

// any thread; called by register_command (command_dispatcher::argument_records
// lists the records so bound, one per command, a later binding replacing an
// earlier one).
void note_argument_record(argument_record record);

// pure. "" when the record's keys are the row's, in order, with the same
// optionality; else what differs first.
std::string argument_record_problem(const command_row& row, const argument_record& record);

// The keys of a declared record, for note_argument_record.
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

// any thread; at start-up (and in tests). Registers the handler of `name`
// with its arguments decoded into Args, before the window rule, where the
// row's checks run. The row has checked every value by then (a settings
// record it leaves to Args, so that is read once), so a record that still
// does not read means the record and the row disagree: the call fails with
// "invalid args for command `{name}`: " and the reader's text, and the
// handler does not run.
template <common::declared_record Args>
void register_command(std::string_view name,
                      std::function<result<nlohmann::json>(const command_call&, Args)> handler) {
  note_argument_record({name, common::record_spec<Args>::name, record_keys<Args>()});
  register_command_handler(
      name,
      [handler = std::move(handler)](const command_call& call) -> result<nlohmann::json> {
        auto args = take_argument_record<Args>(call);
        if (!args) return fail(args.error());
        return handler(call, std::move(*args));
      },
      read_argument_record<Args>);
}

// any thread; at start-up (and in tests). As register_command, for a handler
// that answers later through its responder (register_deferred_command_handler).
template <common::declared_record Args>
void register_deferred_command(std::string_view name,
                               std::function<void(const command_call&, Args, command_responder)> handler) {
  note_argument_record({name, common::record_spec<Args>::name, record_keys<Args>()});
  register_deferred_command_handler(
      name,
      [handler = std::move(handler)](const command_call& call, command_responder respond) {
        auto args = take_argument_record<Args>(call);
        if (!args) return respond(fail(args.error()));
        handler(call, std::move(*args), std::move(respond));
      },
      read_argument_record<Args>);
}

}  // namespace qbk::bridge
