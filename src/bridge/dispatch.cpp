#include "bridge/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/log.hpp"
#include "bridge/command_args.hpp"
#include "bridge/command_declaration.hpp"
#include "bridge/command_table.hpp"
#include "bridge/commands.hpp"
#include "bridge/typed_commands.hpp"
#include "bridge/window_guard.hpp"
#include "bridge/worker_pool.hpp"
#include "platform/ui_thread.hpp"

namespace qbk::bridge {
namespace {

using json = nlohmann::json;

// Pools: the serial command thread, the task pool, the blocking-work pool
// and the network pool. Calls that wait on outside servers (uploads can hang
// for minutes on a slow one) have a pool of their own, so however many of
// them are stuck, the quick tasks never queue behind them. The caps only
// bound a runaway page; in normal use a handful run at once.
constexpr std::size_t task_threads = 32;
constexpr std::size_t blocking_threads = 16;
constexpr std::size_t network_threads = 32;

struct runtime {
  worker_pool immediate{1};
  worker_pool tasks{task_threads};
  worker_pool blocking{blocking_threads};
  worker_pool network{network_threads};
};

// One of the two is set; the reader only with one of them.
struct registered_handler {
  command_handler now;
  deferred_command_handler later;
  argument_reader reader;
  explicit operator bool() const { return now || later; }
};

void answer(const reply_fn& reply, command_reply r) {
  // The shell's responder must not take a command thread down with it.
  try {
    reply(std::move(r));
  } catch (const std::exception& e) {
    common::log_line(fmt::format("[commands] reply failed: {}", e.what()));
  } catch (...) {
    common::log_line("[commands] reply failed");
  }
}

command_reply failure(std::string_view text) { return {false, json(), std::string(text)}; }
command_reply success(json value) { return {true, std::move(value), {}}; }

// Shared by every copy of a deferred call's responder: one answer, and the
// closing text when the last copy goes without having answered.
struct pending_answer {
  reply_fn reply;
  std::atomic<bool> given{false};

  explicit pending_answer(reply_fn r) : reply(std::move(r)) {}
  pending_answer(const pending_answer&) = delete;
  pending_answer& operator=(const pending_answer&) = delete;
  ~pending_answer() {
    if (!given.exchange(true)) answer(reply, failure(shutting_down_text));
  }
  void give(command_reply r) {
    if (!given.exchange(true)) answer(reply, std::move(r));
  }
};

// A ui-kind call posted to the ui thread: run there once, or cancelled
// (answered with the closing text) when the loop drops it.
struct ui_call {
  std::function<void(bool)> job;
  bool done = false;
  explicit ui_call(std::function<void(bool)> j) : job(std::move(j)) {}
  ui_call(const ui_call&) = delete;
  ui_call& operator=(const ui_call&) = delete;
  ~ui_call() {
    if (!done) job(false);
  }
  void run() {
    done = true;
    job(true);
  }
};

command_reply refusal(const command_row& row, const std::string& text) {
  switch (row.on_refusal) {
    case refusal_answer::false_value:
      return success(false);
    case refusal_answer::null_value:
      return success(nullptr);
    case refusal_answer::empty_list:
      return success(json::array());
    case refusal_answer::empty_object:
      return success(json::object());
    case refusal_answer::not_allowed:
      return failure(fmt::format("{} is not allowed in this window", row.name));
    case refusal_answer::failure:
      break;
  }
  return failure(text);
}

std::string replace_e(std::string_view pattern, std::string_view e) {
  std::string out(pattern);
  if (auto at = out.find("{e}"); at != std::string::npos) out.replace(at, 3, e);
  return out;
}

// What escaped a handler becomes a failure answer; the process lives on.
command_reply escaped(const command_row& row, const char* what) {
  std::string e = what ? what : "unknown exception";
  if (!row.worker_failure.empty()) {
    if (!row.worker_failure_log.empty()) common::log_line(replace_e(row.worker_failure_log, e));
    else if (!row.carries_token) common::log_line(fmt::format("[commands] {} worker failed: {}", row.name, e));
    return failure(replace_e(row.worker_failure, e));
  }
  // A token-carrying call may have put its token into the exception's text.
  if (row.carries_token) common::log_line(fmt::format("[commands] {} failed unexpectedly", row.name));
  else common::log_line(fmt::format("[commands] {} failed unexpectedly: {}", row.name, common::escape_log_text(e)));
  return failure(unexpected_failure_text);
}

}  // namespace

struct command_dispatcher::state {
  std::vector<command_row> rows;  // fixed at construction
  std::unordered_map<std::string_view, const command_row*> index;
  std::vector<argument_record> declared_records;
  std::map<std::string, argument_record, std::less<>> set_records;  // guarded by handlers_mutex
  std::vector<std::string> problems;

  mutable std::mutex handlers_mutex;
  std::map<std::string, registered_handler, std::less<>> handlers;  // guarded by handlers_mutex

  std::mutex runtime_mutex;
  std::unique_ptr<runtime> pools;  // guarded by runtime_mutex; created at the first dispatch
  bool closed = false;             // guarded by runtime_mutex

  const command_row* find(std::string_view name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
  }

  // The declared (or test-set) handler.
  registered_handler handler_of(std::string_view name) const {
    std::lock_guard lock(handlers_mutex);
    auto it = handlers.find(name);
    return it == handlers.end() ? registered_handler{} : it->second;
  }

  void set(std::string_view name, registered_handler handler, std::optional<argument_record> record) {
    if (find(name) == nullptr) {
      common::log_line(fmt::format("[commands] no command named {} to register", name));
      return;
    }
    std::lock_guard lock(handlers_mutex);
    handlers.insert_or_assign(std::string(name), std::move(handler));
    if (record) set_records.insert_or_assign(std::string(name), std::move(*record));
    else set_records.erase(std::string(name));
  }

  void run(const command_row& row, const std::string& window, const json& args, const reply_fn& reply) const;
};

// The steps of every command, on whichever thread its kind runs on:
// arguments in order, the window rule, the handler, one answer.
void command_dispatcher::state::run(const command_row& row, const std::string& window, const json& args,
                                    const reply_fn& reply) const {
  registered_handler handler = handler_of(row.name);

  // A handler's reader reads a settings record itself (once); the row's own
  // check of it runs only to give the text of the first argument, in the
  // row's order, that does not read.
  const bool record_later = static_cast<bool>(handler.reader);
  auto read = read_command_args(row, args, record_later);
  std::shared_ptr<std::any> decoded;
  std::string unread;  // the reader's text when the record disagrees with the row
  if (read && handler.reader) {
    try {
      auto d = handler.reader(*read);
      if (d) decoded = std::move(*d);
      else unread = d.error().message;
    } catch (const std::exception& e) {
      return answer(reply, escaped(row, e.what()));
    } catch (...) {
      return answer(reply, escaped(row, nullptr));
    }
  }
  if (!read || (handler.reader && !decoded)) {
    auto checked = record_later ? read_command_args(row, args) : std::move(read);
    return answer(reply, failure(checked ? typed_args_text(row.name, unread) : checked.error().message));
  }

  if (!row.arrival_log.empty()) {
    auto v = read->value(std::string(row.arrival_log_key), std::string());
    common::log_line(fmt::format("{}{}", row.arrival_log, common::escape_log_text(v)));
  }
  if (row.on_refusal == refusal_answer::not_allowed) {
    if (!window_rule_admits(row.rule, window)) {
      common::log_line(fmt::format("[security] refused {} from window '{}'", row.name, window));
      return answer(reply, refusal(row, {}));
    }
  } else if (auto allowed = apply_window_rule(row.rule, window); !allowed) {
    if (!row.refusal_log.empty()) common::log_line(fmt::format("{}{}", row.refusal_log, allowed.error().message));
    return answer(reply, refusal(row, allowed.error().message));
  }

  if (!handler) return answer(reply, failure(not_available_text));

  if (handler.later) {
    auto pending = std::make_shared<pending_answer>(reply);
    command_responder respond = [pending](result<json> r) {
      pending->give(r ? success(std::move(*r)) : failure(r.error().message));
    };
    try {
      handler.later(command_call{window, std::string(row.name), std::move(*read), std::move(decoded)},
                    std::move(respond));
    } catch (const std::exception& e) {
      pending->give(escaped(row, e.what()));
    } catch (...) {
      pending->give(escaped(row, nullptr));
    }
    return;
  }

  command_reply out;
  try {
    auto r = handler.now(command_call{window, std::string(row.name), std::move(*read), std::move(decoded)});
    out = r ? success(std::move(*r)) : failure(r.error().message);
  } catch (const std::exception& e) {
    out = escaped(row, e.what());
  } catch (...) {
    out = escaped(row, nullptr);
  }
  answer(reply, std::move(out));
}

command_declaration declare(command_row row, command_handler handler) {
  command_declaration d;
  d.row = std::move(row);
  d.now = std::move(handler);
  return d;
}

command_declaration declare_deferred(command_row row, deferred_command_handler handler) {
  command_declaration d;
  d.row = std::move(row);
  d.later = std::move(handler);
  return d;
}

deferred_command_handler answer_on_ui(std::function<result<json>(const command_call&)> work) {
  return [work = std::move(work)](const command_call& call, command_responder respond) {
    if (platform::on_ui_thread()) return respond(work(call));
    platform::post_to_ui([work, call, respond = std::move(respond)] { respond(work(call)); });
  };
}

std::string needs_explicit_type_text(std::string_view record, std::string_view key) {
  return fmt::format("{}: `{}` needs an explicit argument type", record, key);
}

std::optional<arg_type> arg_type_of(const void* t) {
  using common::type_id_of;
  if (t == type_id_of<std::string>()) return arg_type::text;
  if (t == type_id_of<std::optional<std::string>>()) return arg_type::optional_text;
  if (t == type_id_of<bool>()) return arg_type::boolean;
  if (t == type_id_of<std::optional<bool>>()) return arg_type::optional_boolean;
  if (t == type_id_of<double>()) return arg_type::number;
  if (t == type_id_of<std::optional<std::uint64_t>>()) return arg_type::optional_index;
  if (t == type_id_of<std::uint32_t>()) return arg_type::count32;
  if (t == type_id_of<std::optional<std::uint32_t>>()) return arg_type::optional_count32;
  if (t == type_id_of<std::optional<std::vector<std::string>>>()) return arg_type::optional_text_list;
  if (t == type_id_of<std::vector<std::uint8_t>>()) return arg_type::byte_list;
  if (t == type_id_of<std::optional<nlohmann::json>>()) return arg_type::optional_value;
  if (t == type_id_of<std::optional<std::int32_t>>()) return arg_type::optional_int32;
  return std::nullopt;
}

command_dispatcher::command_dispatcher(std::vector<command_declaration> declarations)
    : state_(std::make_shared<state>()) {
  auto& s = *state_;
  std::set<std::string_view> names;
  for (auto& d : declarations) {
    if (!names.insert(d.row.name).second) {
      s.problems.push_back(fmt::format("{} is declared twice", d.row.name));
      continue;
    }
    if (!d.problem.empty()) s.problems.push_back(fmt::format("{}: {}", d.row.name, d.problem));
    if (!d.now && !d.later) s.problems.push_back(fmt::format("{} is declared without a handler", d.row.name));
    if (d.record) {
      // A member left out of the row (its type unknown) is named once, above.
      if (auto p = d.problem.empty() ? argument_record_problem(d.row, *d.record) : ""; !p.empty()) {
        s.problems.push_back(fmt::format("{}: {}", d.row.name, p));
      }
      s.declared_records.push_back(*d.record);
    }
    registered_handler handler{std::move(d.now), std::move(d.later), std::move(d.reader)};
    if (handler) s.handlers.emplace(std::string(d.row.name), std::move(handler));
    s.rows.push_back(std::move(d.row));
  }
  // Once every row is in place: the index points into the rows.
  for (const auto& row : s.rows) s.index.emplace(row.name, &row);
}

command_dispatcher::~command_dispatcher() {
  std::unique_ptr<runtime> pools;
  {
    std::lock_guard lock(state_->runtime_mutex);
    state_->closed = true;
    pools = std::move(state_->pools);
  }
  // worker_pool's destructor stops with no grace; the jobs hold the state.
}

void command_dispatcher::set_handler(std::string_view name, command_handler handler, argument_reader reader,
                                     std::optional<argument_record> record) {
  if (!handler) reader = {}, record.reset();
  state_->set(name, registered_handler{std::move(handler), {}, std::move(reader)}, std::move(record));
}

void command_dispatcher::set_deferred_handler(std::string_view name, deferred_command_handler handler,
                                              argument_reader reader, std::optional<argument_record> record) {
  if (!handler) reader = {}, record.reset();
  state_->set(name, registered_handler{{}, std::move(handler), std::move(reader)}, std::move(record));
}

std::span<const command_row> command_dispatcher::table() const { return state_->rows; }

const command_row* command_dispatcher::find(std::string_view name) const { return state_->find(name); }

std::vector<std::string> command_dispatcher::rows_without_handler() const {
  std::vector<std::string> out;
  for (const auto& row : state_->rows) {
    if (!state_->handler_of(row.name)) out.emplace_back(row.name);
  }
  return out;
}

std::vector<argument_record> command_dispatcher::argument_records() const {
  std::vector<argument_record> out;
  auto add = [&out](const argument_record& r) {
    if (std::none_of(out.begin(), out.end(), [&](const argument_record& d) { return d.command == r.command; })) {
      out.push_back(r);
    }
  };
  {
    std::lock_guard lock(state_->handlers_mutex);
    for (const auto& [name, r] : state_->set_records) add(r);
  }
  for (const auto& r : state_->declared_records) add(r);
  return out;
}

std::vector<std::string> command_dispatcher::declaration_problems() const { return state_->problems; }

void command_dispatcher::dispatch(std::string_view window_label, std::string_view name, const nlohmann::json& args,
                                  reply_fn reply) const {
  const command_row* row = state_->find(name);
  if (row == nullptr) return answer(reply, failure(fmt::format("Command {} not found", name)));

  // The pool calls this once: to run it, or to cancel it at shutdown; either
  // way the page gets exactly one answer. The job holds the state, so a
  // worker let go at shutdown never outlives what it reads.
  auto job = [s = state_, row, window = std::string(window_label), args, reply](bool run) {
    if (run) s->run(*row, window, args, reply);
    else answer(reply, failure(shutting_down_text));
  };

  if (row->kind == command_kind::ui) {
    {
      std::lock_guard lock(state_->runtime_mutex);
      if (state_->closed) return answer(reply, failure(shutting_down_text));
    }
    // Window work keeps the order the page sent it in: at once when the
    // call is already on the ui thread, else behind what was posted before.
    if (platform::on_ui_thread()) return job(true);
    // A loop that ends before the work runs drops it: the page still gets
    // its one answer, the closing text.
    auto once = std::make_shared<ui_call>(std::move(job));
    platform::post_to_ui([once] { once->run(); });
    return;
  }

  bool posted = false;
  {
    auto& s = *state_;
    std::lock_guard lock(s.runtime_mutex);
    if (!s.closed) {
      if (!s.pools) s.pools = std::make_unique<runtime>();
      switch (row->kind) {
        case command_kind::immediate:
          posted = s.pools->immediate.post(std::move(job));
          break;
        case command_kind::task:
          posted = s.pools->tasks.post(std::move(job));
          break;
        case command_kind::blocking_task:
          posted = s.pools->blocking.post(std::move(job));
          break;
        case command_kind::network_task:
          posted = s.pools->network.post(std::move(job));
          break;
        case command_kind::ui:
          break;  // taken above
      }
    }
  }
  if (!posted) answer(reply, failure(shutting_down_text));
}

std::size_t command_dispatcher::shut_down(std::chrono::milliseconds grace) {
  std::unique_ptr<runtime> rt;
  {
    std::lock_guard lock(state_->runtime_mutex);
    state_->closed = true;
    rt = std::move(state_->pools);
  }
  if (!rt) return 0;
  // Immediate commands first: the window-facing ones should not outlive the
  // windows. Each pool gets what is left of one grace period.
  auto deadline = std::chrono::steady_clock::now() + grace;
  auto left = [&] {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return d.count() > 0 ? d : std::chrono::milliseconds(0);
  };
  std::size_t running = rt->immediate.stop(left());
  running += rt->tasks.stop(left());
  running += rt->blocking.stop(left());
  running += rt->network.stop(left());
  if (running) common::log_line(fmt::format("[commands] {} command(s) still running at shutdown", running));
  return running;
}

void command_dispatcher::reopen() {
  std::lock_guard lock(state_->runtime_mutex);
  state_->closed = false;
}

}  // namespace qbk::bridge
