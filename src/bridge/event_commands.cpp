/*
 * Declares the four event operations as ordinary command rows, each with a window rule and a
 * handler. Listen and unlisten have nothing to do once the rule has let the window through, so
 * they answer null. Emit and emit_to get their arguments decoded into small records and pass them
 * to relay_page_event, whose refusal becomes the error of the command.
 */
#include "bridge/event_commands.hpp"

#include <array>
#include <optional>
#include <string>

#include "bridge/events.hpp"

namespace qbk::bridge {
namespace {

// Arguments of emit. The payload is optional, so a page may leave it out; the handler then sends
// JSON null.
struct emit_call {
  std::string event;
  std::optional<nlohmann::json> payload;
};

// Arguments of emit_to: those of emit plus the label of the one window to reach.
struct emit_to_call {
  std::string target;
  std::string event;
  std::optional<nlohmann::json> payload;
};

}  // namespace
}  // namespace qbk::bridge

// The specialization stands outside the unnamed namespace because it belongs to qbk::common, and
// before event_commands because declare<emit_call> needs it to read the arguments.
template <>
struct qbk::common::record_spec<qbk::bridge::emit_call> {
  using R = qbk::bridge::emit_call;
  static constexpr std::string_view name = "EmitArgs";
  static constexpr std::array fields{field<&R::event>("event", required), field<&R::payload>("payload")};
};

template <>
struct qbk::common::record_spec<qbk::bridge::emit_to_call> {
  using R = qbk::bridge::emit_to_call;
  static constexpr std::string_view name = "EmitToArgs";
  static constexpr std::array fields{field<&R::target>("target", required), field<&R::event>("event", required),
                                     field<&R::payload>("payload")};
};

namespace qbk::bridge {
using nlohmann::json;

std::vector<command_declaration> event_commands() {
  // Gives the four rows their shared settings, so that they differ only in name and window rule.
  auto row = [](std::string_view name, window_rule rule) {
    return command_row{.name = name, .kind = command_kind::ui, .rule = rule, .on_refusal = refusal_answer::not_allowed};
  };
  // Ignores the call and its arguments; success alone tells the page that its window may listen.
  auto nothing = [](const command_call&) -> result<json> { return json(nullptr); };
  std::vector<command_declaration> out;
  out.push_back(declare(row("plugin:event|listen", window_rule::every_window), nothing));
  out.push_back(declare(row("plugin:event|unlisten", window_rule::every_window), nothing));
  out.push_back(declare<emit_call>(row(event_relay_operation, window_rule::main_all_copilots_overlay),
                                   [](const command_call&, emit_call args) -> result<json> {
                                     // relay_page_event checks the name first, so an emit of
                                     // "oauth-callback" fails here with its text and reaches no
                                     // window.
                                     if (auto sent = relay_page_event(args.event, args.payload.value_or(nullptr)); !sent) {
                                       return fail(sent.error());
                                     }
                                     return json(nullptr);
                                   }));
  out.push_back(declare<emit_to_call>(row("plugin:event|emit_to", window_rule::main_all_copilots_overlay),
                                      [](const command_call&, emit_to_call args) -> result<json> {
                                        // The target is lent as a view into args, which outlives
                                        // this call. With it set, the event goes to that window
                                        // alone instead of by the catalogue's audience.
                                        auto sent = relay_page_event(args.event, args.payload.value_or(nullptr), args.target);
                                        if (!sent) return fail(sent.error());
                                        return json(nullptr);
                                      }));
  return out;
}

}  // namespace qbk::bridge
