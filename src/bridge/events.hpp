// Native -> page events.
//
// emit_event is fire-and-forget from any thread: the installed sink (the GTK
// shell in the app, a recorder in tests) marshals delivery itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {

// target: nullopt = every window; otherwise one window label.
using event_sink = std::function<void(const std::string& name, const nlohmann::json& payload,
                                      const std::optional<std::string>& target)>;

// any thread. Replaces the sink; an empty function drops events.
void set_event_sink(event_sink sink);

// any thread. Events named "oauth-error", "oauth-cancelled" and
// "oauth-timeout" go to `main` only; names must match [A-Za-z0-9/:_-]+. A name
// that does not is not sent and fails with "only alphanumeric, '-', '/', ':',
// '_' permitted for event names: " and the name. Success says nothing about
// whether any page listens; native senders ignore the result.
result<void> emit_event(std::string_view name, const nlohmann::json& payload);

// A level (a 32-bit float) as its payload: the fewest decimal digits that read
// back as the same float (0.33, 0.825, 1.0); not finite gives null.
nlohmann::json level_payload(float level);

// any thread. Send to one window only.
result<void> emit_event_to(std::string_view target, std::string_view name, const nlohmann::json& payload);

// any thread. An event a page sends (the bridge's emit message and the
// `plugin:event|emit` / `emit_to` operations), to every window or, with a
// target, to that one. The events the catalogue marks as the native side's
// carry what only the native side knows (a sign-in code, a transcript line,
// a tray choice), so a page may not send one, whichever window it is in: the
// name is refused with "The event {name} is sent by Quillbrook only" and
// nothing is delivered. Any other name goes as emit_event / emit_event_to
// send it.
result<void> relay_page_event(std::string_view name, const nlohmann::json& payload,
                              std::optional<std::string_view> target = std::nullopt);

}  // namespace qbk::bridge
