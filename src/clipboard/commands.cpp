// The paste and undo commands. The dispatcher has already applied each
// command's window rule and checked its arguments; it runs them off the ui
// thread (they wait for it).
#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "clipboard/clipboard.hpp"

namespace qbk::clipboard {
namespace {

struct paste_text_call {
  std::string text;
};

}  // namespace
}  // namespace qbk::clipboard

template <>
struct qbk::common::record_spec<qbk::clipboard::paste_text_call> {
  using R = qbk::clipboard::paste_text_call;
  static constexpr std::string_view name = "PasteTextArgs";
  static constexpr std::array fields{field<&R::text>("text", required)};
};

namespace qbk::clipboard {

std::vector<bridge::command_declaration> clipboard_commands() {
  using enum bridge::command_kind;
  return {
      bridge::declare<paste_text_call>(
          {.name = "paste_text",
           .kind = blocking_task,
           .worker_failure = "Task join error: {e}",
           .worker_failure_log = "[paste] task join error: {e}"},
          [](const bridge::command_call&, paste_text_call args) -> result<nlohmann::json> {
            return bridge::null_on_success(paste_text(args.text));
          }),
      bridge::declare({.name = "send_undo_keystroke",
                       .kind = blocking_task,
                       .worker_failure = "Task join error: {e}",
                       .worker_failure_log = "[undo] task join error: {e}"},
                      [](const bridge::command_call&) -> result<nlohmann::json> {
                        return bridge::null_on_success(send_undo_keystroke());
                      }),
  };
}

}  // namespace qbk::clipboard
