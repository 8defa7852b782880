// The dispatcher: the command table assembled from the modules' declarations,
// their handlers, and the command threads behind them.
//
// app/ creates one at start-up from the declarations of the list of modules
// (app/modules.cpp) and hands it to the shell, which dispatches every page
// command to it. The threads start with the first dispatch. At exit, main
// calls shut_down before the windows are destroyed: new calls are then
// refused, queued ones answered with the closing text, running ones given a
// grace period, and the workers joined.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "bridge/command_registry.hpp"
#include "bridge/command_table.hpp"
#include "bridge/commands.hpp"
#include "bridge/typed_commands.hpp"

namespace qbk::bridge {

// The answer of a row whose subsystem has not registered its handler.
inline constexpr std::string_view not_available_text = "Not available in this build yet.";
// The answer of a call that arrives or waits while the program shuts down.
inline constexpr std::string_view shutting_down_text = "Quillbrook is closing.";
// The answer when a handler throws (the detail goes to the log).
inline constexpr std::string_view unexpected_failure_text = "Something went wrong. Please try again.";

class command_dispatcher {
 public:
  // main thread. The table is the declarations' rows in their order. A
  // name declared twice keeps its first declaration (declaration_problems()
  // names it).
  explicit command_dispatcher(std::vector<command_declaration> declarations);
  // Lets go of the command threads still running (shut_down first to wait).
  ~command_dispatcher();
  command_dispatcher(const command_dispatcher&) = delete;
  command_dispatcher& operator=(const command_dispatcher&) = delete;

  // any thread; never blocks on the ui thread. Matches the name exactly
  // (same bytes); unknown names answer "Command {name} not found". The
  // reply is called exactly once, from any thread.
  void dispatch(std::string_view window_label, std::string_view name, const nlohmann::json& args,
                reply_fn reply) const;

  // main thread (never a command thread). Returns how many commands were
  // still running when the grace period ran out; their threads are let go.
  std::size_t shut_down(std::chrono::milliseconds grace = std::chrono::seconds(3));
  // any thread; for tests: accept commands again after shut_down.
  void reopen();

  // any thread; for tests: replaces the handler of `name` (an empty handler
  // removes it; the row then answers not_available_text). A name the table
  // does not have is only logged: no page could reach its handler.
  // With a record, argument_records() lists it.
  void set_handler(std::string_view name, command_handler handler, argument_reader reader = {},
                   std::optional<argument_record> record = {});
  void set_deferred_handler(std::string_view name, deferred_command_handler handler, argument_reader reader = {},
                            std::optional<argument_record> record = {});

  // any thread. All rows, in the order of the declarations.
  std::span<const command_row> table() const;
  // any thread. The row whose name equals `name` byte for byte, or nullptr.
  const command_row* find(std::string_view name) const;

  // any thread. The rows without a handler (they answer
  // not_available_text); none once every module has declared its commands
  // (modules_test holds the tree to that).
  std::vector<std::string> rows_without_handler() const;
  // any thread. Every record a handler takes: those a test set with its
  // handler, then the declared ones.
  std::vector<argument_record> argument_records() const;
  // any thread. What is wrong with the declarations: a declaration without
  // a handler, a name declared twice, a row
  // its record does not match, a member type without an argument type.
  std::vector<std::string> declaration_problems() const;

  struct state;

 private:
  std::shared_ptr<state> state_;
};

// any thread; for tests: the handler of `name` replaced by one that takes
// its arguments decoded into Args (as a declaration's).
template <common::declared_record Args>
void set_command(command_dispatcher& commands, std::string_view name,
                 std::function<result<nlohmann::json>(const command_call&, Args)> handler) {
  auto d = declare<Args>({.name = name}, std::move(handler));
  commands.set_handler(name, std::move(d.now), std::move(d.reader), std::move(d.record));
}

template <common::declared_record Args>
void set_deferred_command(command_dispatcher& commands, std::string_view name,
                          std::function<void(const command_call&, Args, command_responder)> handler) {
  auto d = declare_deferred<Args>({.name = name}, std::move(handler));
  commands.set_deferred_handler(name, std::move(d.later), std::move(d.reader), std::move(d.record));
}

}  // namespace qbk::bridge
