#include "bridge/dispatch.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/log.hpp"
#include "bridge/command_args.hpp"
#include "bridge/command_registry.hpp"
#include "bridge/command_table.hpp"
#include "bridge/commands.hpp"
#include "bridge/window_guard.hpp"
#include "bridge/worker_pool.hpp"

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

std::mutex runtime_mutex;
std::unique_ptr<runtime> current;  // guarded by runtime_mutex; created at the first dispatch
bool closed = false;               // guarded by runtime_mutex

// One of the two is set; the reader only with one of them.
struct registered_handler {
  command_handler now;
  deferred_command_handler later;
  argument_reader reader;
  explicit operator bool() const { return now || later; }
};

std::mutex handlers_mutex;
std::map<std::string, registered_handler, std::less<>> handlers;  // guarded by handlers_mutex

registered_handler find_handler(std::string_view name) {
  std::lock_guard lock(handlers_mutex);
  auto it = handlers.find(name);
  return it == handlers.end() ? registered_handler{} : it->second;
}

// A handler whose name has no row is kept too (dispatch never reaches it: the
// row is looked up first), so that unmatched_commands() can name it.
void set_handler(std::string_view name, registered_handler handler) {
  if (handler && find_command(name) == nullptr) {
    common::log_line(fmt::format("[commands] no command named {} to register", name));
  }
  std::lock_guard lock(handlers_mutex);
  if (handler) handlers.insert_or_assign(std::string(name), std::move(handler));
  else handlers.erase(std::string(name));
}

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

// The steps of every command, on whichever thread its kind runs on:
// arguments in order, the window rule, the handler, one answer.
void run_command(const command_row& row, const std::string& window, const json& args, const reply_fn& reply) {
  registered_handler handler = find_handler(row.name);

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
  if (auto allowed = apply_window_rule(row.rule, window); !allowed) {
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

}  // namespace

void register_command_handler(std::string_view name, command_handler handler, argument_reader reader) {
  if (!handler) reader = {};
  set_handler(name, registered_handler{std::move(handler), {}, std::move(reader)});
}

void register_deferred_command_handler(std::string_view name, deferred_command_handler handler,
                                       argument_reader reader) {
  if (!handler) reader = {};
  set_handler(name, registered_handler{{}, std::move(handler), std::move(reader)});
}

unmatched_command_names unmatched_commands() {
  unmatched_command_names out;
  std::lock_guard lock(handlers_mutex);
  for (const auto& row : command_table()) {
    if (!handlers.contains(row.name)) out.rows_without_handler.emplace_back(row.name);
  }
  for (const auto& [name, handler] : handlers) {
    if (find_command(name) == nullptr) out.handlers_without_row.push_back(name);
  }
  return out;
}

void dispatch_command(std::string_view window_label, std::string_view name, const nlohmann::json& args,
                      reply_fn reply) {
  const command_row* row = find_command(name);
  if (row == nullptr) return answer(reply, failure(fmt::format("Command {} not found", name)));

  // The pool calls this once: to run it, or to cancel it at shutdown; either
  // way the page gets exactly one answer.
  auto job = [row, window = std::string(window_label), args, reply](bool run) {
    if (run) run_command(*row, window, args, reply);
    else answer(reply, failure(shutting_down_text));
  };

  bool posted = false;
  {
    std::lock_guard lock(runtime_mutex);
    if (!closed) {
      if (!current) current = std::make_unique<runtime>();
      switch (row->kind) {
        case command_kind::immediate:
          posted = current->immediate.post(std::move(job));
          break;
        case command_kind::task:
          posted = current->tasks.post(std::move(job));
          break;
        case command_kind::blocking_task:
          posted = current->blocking.post(std::move(job));
          break;
        case command_kind::network_task:
          posted = current->network.post(std::move(job));
          break;
      }
    }
  }
  if (!posted) answer(reply, failure(shutting_down_text));
}

std::size_t shutdown_commands(std::chrono::milliseconds grace) {
  std::unique_ptr<runtime> rt;
  {
    std::lock_guard lock(runtime_mutex);
    closed = true;
    rt = std::move(current);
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

void reopen_commands() {
  std::lock_guard lock(runtime_mutex);
  closed = false;
}

}  // namespace qbk::bridge
