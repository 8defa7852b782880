#include "bridge/events.hpp"

#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "bridge/event_catalogue.hpp"
#include "bridge/windows.hpp"
#include "common/log.hpp"

namespace qbk::bridge {
namespace {

// process-wide: every feature sends events from its own threads through the
// free emit_event, and the shell installs the one sink at start-up; giving
// each sender the shell's sink by reference is a step of its own.
std::mutex sink_mutex;
event_sink current_sink;  // process-wide: as above; guarded by sink_mutex

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

result<void> deliver(std::string_view name, const nlohmann::json& payload, std::optional<std::string> target) {
  if (!valid_event_name(name)) {
    // The name may come from a page: it goes back to the caller, not into the log.
    common::log_line("[events] refused event with an invalid name");
    return fail("events", fmt::format("only alphanumeric, '-', '/', ':', '_' permitted for event names: {}", name));
  }
  event_sink sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  // Delivery is fire-and-forget: a sink failure must never reach the sender.
  if (sink) {
    try {
      sink(std::string(name), payload, target);
    } catch (...) {
    }
  }
  return {};
}

}  // namespace

nlohmann::json level_payload(float level) {
  if (!std::isfinite(level)) return nullptr;
  // The shortest text of the float, read back as a double: the JSON writer
  // then prints that same short text (0.33, not 0.33000001311302185).
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, level);
  if (ec != std::errc{}) return static_cast<double>(level);
  // from_chars, not strtod: GTK sets the user's locale, and strtod would read
  // "0.33" as 0 where the decimal mark is a comma.
  double value = level;
  std::from_chars(buf, end, value);
  return value;
}

void set_event_sink(event_sink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(sink);
}

result<void> emit_event(std::string_view name, const nlohmann::json& payload) {
  if (const auto* row = find_event(name); row && row->audience == event_audience::main_only) {
    return deliver(name, payload, std::string(main_window));
  }
  return deliver(name, payload, std::nullopt);
}

result<void> emit_event_to(std::string_view target, std::string_view name, const nlohmann::json& payload) {
  return deliver(name, payload, std::string(target));
}

result<void> relay_page_event(std::string_view name, const nlohmann::json& payload,
                              std::optional<std::string_view> target) {
  if (const auto* row = find_event(name); row && row->sender == event_sender::native) {
    // A catalogue name, not the page's own text: safe to log.
    common::log_line(fmt::format("[security] refused the native event '{}' sent by a page", row->name));
    return fail("events", fmt::format("The event {} is sent by Quillbrook only", row->name));
  }
  return target ? emit_event_to(*target, name, payload) : emit_event(name, payload);
}

}  // namespace qbk::bridge
