// The paste and undo commands. The dispatcher has already applied each
// command's window rule and checked its arguments; it runs them off the ui
// thread (they wait for it).
#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "bridge/command_registry.hpp"

namespace qbk::clipboard {

void register_clipboard_commands() {
  bridge::register_command_handler("paste_text", [](const bridge::command_call& call) -> result<nlohmann::json> {
    auto it = call.args.find("text");
    std::string text = it != call.args.end() && it->is_string() ? it->get<std::string>() : std::string();
    auto r = paste_text(text);
    if (!r) return fail(r.error());
    return nlohmann::json(nullptr);
  });
  bridge::register_command_handler("send_undo_keystroke", [](const bridge::command_call&) -> result<nlohmann::json> {
    auto r = send_undo_keystroke();
    if (!r) return fail(r.error());
    return nlohmann::json(nullptr);
  });
}

}  // namespace qbk::clipboard
