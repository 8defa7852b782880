// A command declared once, by the module that serves it.
//
// The declaration holds the command's row (command_table.hpp), its handler
// and, for a handler that takes its arguments as a record, the record: the
// row's argument keys, their order and their types are read from the
// record's declaration (common/record.hpp), so the name and the keys are
// written once:
//
//   struct paste_text_call { std::string text; };
//   template <> struct qbk::common::record_spec<paste_text_call> {
//     static constexpr std::string_view name = "PasteTextArgs";
//     static constexpr std::array fields{field<&paste_text_call::text>("text", required)};
//   };
//   std::vector<bridge::command_declaration> clipboard_commands() {
//     return {bridge::declare<paste_text_call>(
//         {.name = "paste_text", .worker_failure = "Task join error: {e}"},
//         [](const bridge::command_call&, paste_text_call args) -> result<nlohmann::json> { ... })};
//   }
//
// A member's C++ type gives its argument type (arg_type_of); a record whose
// member needs another one (the settings record, the tray status) names it
// with an explicit type. A settings-record member is checked by its own
// reader (arg_spec::check). The dispatcher (dispatch.hpp) is built from the
// declarations that app/modules.cpp gathers; declaration_problems() names a
// declaration without a handler, a name declared twice, and a row that its
// record does not match.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_registry.hpp"
#include "bridge/command_table.hpp"
#include "bridge/typed_commands.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace qbk::bridge {

// A record member whose type does not say its argument type.
struct explicit_arg_type {
  std::string_view key;
  arg_type type;
};

struct command_declaration {
  command_row row;  // the arguments come from the record when there is one
  command_handler now;             // one of the two handlers
  deferred_command_handler later;
  argument_reader reader;                // with a record: reads the call's arguments into it
  std::optional<argument_record> record;  // the record the handler takes
  std::string problem;                    // what could not be derived (a member type without an argument type)
};

// pure. The argument type of a record member of this C++ type, or nullopt
// for a type that needs an explicit one: std::string → text, bool → boolean,
// double → number, std::uint32_t → count32, std::vector<std::uint8_t> →
// byte_list; std::optional of std::string, bool, std::uint64_t (an index),
// std::uint32_t, std::int32_t, std::vector<std::string> and nlohmann::json
// (any value) → the optional types.
std::optional<arg_type> arg_type_of(const void* member_type);  // common::type_id_of

// pure. "{record}: `{key}` needs an explicit argument type".
std::string needs_explicit_type_text(std::string_view record, std::string_view key);

// pure. The row's arguments, read from the record's fields in order; a
// problem names the first member without an argument type.
template <common::declared_record Args>
std::vector<arg_spec> record_args(const std::vector<explicit_arg_type>& explicit_types, std::string& problem) {
  std::vector<arg_spec> args;
  for (const auto& f : common::record_spec<Args>::fields) {
    std::optional<arg_type> type;
    for (const auto& e : explicit_types) {
      if (e.key == f.key) type = e.type;
    }
    if (!type) type = arg_type_of(f.member_type);
    if (!type) {
      if (problem.empty()) problem = needs_explicit_type_text(common::record_spec<Args>::name, f.key);
      continue;
    }
    value_check check;
    if (*type == arg_type::config_record) {
      // The row checks the value with the member's own reader, the one the
      // handler's record is read with.
      check = [read = f.read_value](const nlohmann::json& v) -> std::optional<std::string> {
        Args blank{};
        common::value_source src(v);
        if (auto r = read(src, blank); !r) return r.error().message;
        return std::nullopt;
      };
    }
    args.push_back({f.key, *type, std::move(check)});
  }
  return args;
}

template <common::declared_record Args>
command_declaration declared_with_record(command_row row, const std::vector<explicit_arg_type>& explicit_types) {
  command_declaration d;
  d.row = std::move(row);
  d.row.args = record_args<Args>(explicit_types, d.problem);
  d.record = argument_record{d.row.name, common::record_spec<Args>::name, record_keys<Args>()};
  d.reader = read_argument_record<Args>;
  return d;
}

// A command whose handler takes its arguments as Args; the row's arguments
// are Args's fields (given in `row`, they are replaced).
template <common::declared_record Args>
command_declaration declare(command_row row, std::function<result<nlohmann::json>(const command_call&, Args)> handler,
                            const std::vector<explicit_arg_type>& explicit_types = {}) {
  auto d = declared_with_record<Args>(std::move(row), explicit_types);
  if (handler) {
    d.now = [handler = std::move(handler)](const command_call& call) -> result<nlohmann::json> {
      auto args = take_argument_record<Args>(call);
      if (!args) return fail(args.error());
      return handler(call, std::move(*args));
    };
  }
  return d;
}

// As declare, for a handler that answers later through its responder.
template <common::declared_record Args>
command_declaration declare_deferred(command_row row,
                                     std::function<void(const command_call&, Args, command_responder)> handler,
                                     const std::vector<explicit_arg_type>& explicit_types = {}) {
  auto d = declared_with_record<Args>(std::move(row), explicit_types);
  if (handler) {
    d.later = [handler = std::move(handler)](const command_call& call, command_responder respond) {
      auto args = take_argument_record<Args>(call);
      if (!args) return respond(fail(args.error()));
      handler(call, std::move(*args), std::move(respond));
    };
  }
  return d;
}

// pure. The row with its success value declared as T: the page typings'
// type is written from T's declaration (common::ts_of), and the row's
// result_check reads an answer as T.
template <class T>
command_row returns(command_row row) {
  row.result_ts = common::ts_of<T>::type();
  row.result_check = [](const nlohmann::json& answer) -> std::optional<std::string> {
    auto read = common::read_json_value<T>(answer);
    if (!read) return read.error().message;
    auto back = common::to_json_value(*read);
    if (back != answer) return "reads back as " + back.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::nullopt;
  };
  return row;
}

// A command without arguments (or whose handler reads the JSON the row checked).
command_declaration declare(command_row row, command_handler handler);
command_declaration declare_deferred(command_row row, deferred_command_handler handler);

// A deferred handler for window work: `work` runs on the ui thread (at once
// when the call is already there) and its result answers the page from
// there; the command thread only posts it and never waits.
deferred_command_handler answer_on_ui(std::function<result<nlohmann::json>(const command_call&)> work);

// The one shape of many handlers: the work's failure is the page's text,
// its success answers null.
template <class T>
result<nlohmann::json> null_on_success(const result<T>& r) {
  if (!r) return fail(r.error());
  return nlohmann::json(nullptr);
}

}  // namespace qbk::bridge
