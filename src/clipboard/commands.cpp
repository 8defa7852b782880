// The paste and undo commands. The dispatcher has already applied each
// command's window rule and checked its arguments; it runs them off the ui
// thread (they wait for it).
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/typed_commands.hpp"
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

void register_clipboard_commands() {
  bridge::register_command<paste_text_call>(
      "paste_text", [](const bridge::command_call&, paste_text_call args) -> result<nlohmann::json> {
        auto r = paste_text(args.text);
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
