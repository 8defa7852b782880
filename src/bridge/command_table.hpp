// The rows of the command table: what the pages can call.
//
// A module declares each of its commands once (command_declaration.hpp);
// the dispatcher assembles the table from the declarations, and each row
// feeds it (name matching, argument reading, window rule, answer on refusal,
// which thread runs it), the log policy (rows that carry a token) and the
// TypeScript typings of the page side (ui/src/shell/commands.gen.ts).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qbk::bridge {

// Where a command runs (see README.md in this folder).
enum class command_kind {
  immediate,      // the one command thread, one at a time, in arrival order
  task,           // the task pool; may overlap anything
  blocking_task,  // the blocking-work pool (device start-up, key injection)
  network_task,   // the network pool: waits on outside servers for up to minutes
  ui,             // the ui thread: window work, in arrival order (at once when dispatched there)
};

enum class window_rule {
  main,                 // main
  main_copilot,         // main, copilot (the primary copilot window only)
  main_tray_menu,       // main, tray_menu
  main_oauth_hint,      // main, oauth_hint
  main_copilot_overlay, // main, copilot, overlay
  main_or_any_copilot,  // main; when refused, any copilot window (two log lines when both refuse)
  any_copilot,          // copilot or any "copilot-..." clone
  main_all_copilots,    // main, copilot or any clone: the reads a clone's page needs to start
  main_all_copilots_overlay,  // main, copilot, any clone, overlay: every page window but the sign-in hint
  every_window,         // main, copilot, any clone, overlay, oauth_hint
};

// The names a `tray_update_status` argument may take, in the order the tray
// lists their texts; the page typings' TrayUpdateStatus comes from this list.
inline constexpr std::array<std::string_view, 7> tray_update_statuses{
    "checking", "available", "up_to_date", "unavailable", "error", "downloading", "ready"};

enum class arg_type {
  text,                // a string; missing fails, null is the wrong type
  optional_text,       // a string; missing or null is none
  boolean,             // true or false
  optional_boolean,    // true, false; missing or null is none
  number,              // any JSON number, read as a 64-bit float
  optional_index,      // a non-negative 64-bit integer; missing or null is none
  count32,             // an integer 0 .. 4294967295
  optional_count32,    // as count32; missing or null is none
  optional_text_list,  // an array of strings; missing or null is none
  byte_list,           // an array of integers 0 .. 255
  config_record,       // the settings record (read by the declaration's reader, arg_spec::check)
  tray_update_status,  // one of the seven update-status names
  utterance_list,      // an array of {speaker, text, start, end}
  optional_value,      // any JSON value; missing is null
  optional_int32,      // an integer -2147483648 .. 2147483647; missing or null is none
};

// What a refused window gets back.
enum class refusal_answer {
  failure,       // "This action is not available from this window."
  false_value,   // false
  null_value,    // null
  empty_list,    // []
  empty_object,  // {}
  not_allowed,   // "{name} is not allowed in this window", logged as
                 // "[security] refused {name} from window '{label}'" (the shell's operations)
};

// A record-typed argument's check: the reader's first error text, or
// nullopt when the value reads.
using value_check = std::function<std::optional<std::string>(const nlohmann::json&)>;

struct arg_spec {
  std::string_view key;  // camelCase key in the page's argument object
  arg_type type;
  // config_record: the declaration's own reader of the member (the settings
  // record's), so the row's check and the handler's record say the same.
  value_check check = {};
};

struct command_row {
  std::string_view name = {};
  command_kind kind = command_kind::immediate;
  window_rule rule = window_rule::main;
  std::vector<arg_spec> args = {};  // in reading order; the first unreadable one fails the call
  refusal_answer on_refusal = refusal_answer::failure;
  // An argument or the result holds a sign-in, calendar or service token:
  // nothing of the call may reach the log, not even an exception's text.
  bool carries_token = false;
  // TypeScript type of the success value, for the page typings: written from
  // the declared result type (returns<T>, command_declaration.hpp); null
  // for a row that declares none.
  std::string result_ts = "null";
  // With a declared result type: the answer read as that type (nullopt when
  // it reads, and writes back the same value), for the tests that hold each
  // handler's answer to its typing.
  value_check result_check = {};
  // Blocking tasks: the answer when the pool work dies, "{e}" being its
  // description, and the log line written first (empty: none).
  std::string_view worker_failure = {};
  std::string_view worker_failure_log = {};
  // A line logged after the arguments are read and before the window rule,
  // followed by the value of `arrival_log_key` (CR and LF escaped); and a
  // prefix logged before the guard's failure text on refusal.
  std::string_view arrival_log = {};
  std::string_view arrival_log_key = {};
  std::string_view refusal_log = {};
};

// The allow-list of a rule's first guard; empty for any_copilot.
std::span<const std::string_view> window_rule_labels(window_rule rule);

}  // namespace qbk::bridge
