// The calendar commands of the page bridge (window main only, checked by the
// dispatcher, as are the argument values).
#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "calendar/calendar_oauth.hpp"
#include "bridge/command_declaration.hpp"
#include "platform/ui_thread.hpp"
#include "platform/web_shell.hpp"
#include "shell/shell.hpp"

namespace qbk::calendar {
namespace {

// Builds the declarations through which the page reaches the calendar connection. Each handler is
// a thin adapter: it calls the matching operation from calendar_oauth.hpp and turns the result
// into JSON or passes its error on. The argument and answer structs get their JSON keys from
// record_spec specializations, which have to stand outside qbk::calendar and ahead of the handlers
// that use them; hence the namespace is closed and reopened around each.
struct fetch_events_call {
  std::optional<std::uint32_t> max_results;
};

}  // namespace
}  // namespace qbk::calendar

template <>
struct qbk::common::record_spec<qbk::calendar::fetch_events_call> {
  using R = qbk::calendar::fetch_events_call;
  static constexpr std::string_view name = "FetchCalendarEventsArgs";
  // The key is the page's camelCase spelling, not the member's name; renaming it here breaks
  // callers.
  static constexpr std::array fields{field<&R::max_results>("maxResults")};
};

namespace qbk::calendar {

using nlohmann::json;

namespace {

struct connection_status {
  bool connected = false;
};

}  // namespace
}  // namespace qbk::calendar

template <>
struct qbk::common::record_spec<qbk::calendar::connection_status> {
  using R = qbk::calendar::connection_status;
  static constexpr std::string_view name = "CalendarConnectionStatus";
  static constexpr std::array fields{field<&R::connected>("connected", required)};
};

namespace qbk::calendar {

std::vector<bridge::command_declaration> calendar_commands() {
  std::vector<bridge::command_declaration> out;
  // read_config answers the secrets empty while they cannot be read, so an
  // unreadable store reads as not connected.
  out.push_back(bridge::declare(bridge::returns<connection_status>({.name = "calendar_connection_status"}),
                                [](const bridge::command_call&) -> result<json> {
                                  return common::to_json_value(connection_status{calendar_connected()});
                                }));
  // Waits for the user in the browser, by default up to 300 seconds, hence a network_task.
  out.push_back(bridge::declare(
      {.name = "connect_calendar", .kind = bridge::command_kind::network_task},
      [](const bridge::command_call&) -> result<json> {
        connect_hooks hooks;
        hooks.open_url = [](const std::string& url) { return platform::open_with_default_handler(url); };
        // connect_calendar may run on any thread, so window work is posted to the ui thread. The
        // result is dropped: a hint that cannot be placed does not fail the sign-in.
        hooks.show_hint = [] { platform::post_to_ui([] { (void)shell::place_oauth_hint_window(); }); };
        hooks.park_hint = [] { platform::post_to_ui([] { (void)shell::park_oauth_hint_window(); }); };
        return bridge::null_on_success(connect_calendar(default_google_settings(), hooks));
      }));
  out.push_back(bridge::declare({.name = "disconnect_calendar"}, [](const bridge::command_call&) -> result<json> {
    return bridge::null_on_success(disconnect_calendar());
  }));
  out.push_back(bridge::declare<fetch_events_call>(
      bridge::returns<std::vector<CalendarEvent>>(
          {.name = "fetch_calendar_events", .kind = bridge::command_kind::network_task}),
      [](const bridge::command_call&, fetch_events_call a) -> result<json> {
        // An absent maxResults goes through as nullopt; fetch_calendar_events applies the default
        // and the cap.
        auto events = fetch_calendar_events(default_google_settings(), a.max_results);
        // The error goes on unchanged, since the home screen matches some texts.
        if (!events) return fail(events.error());
        return common::to_json_value(*events);
      }));
  return out;
}

}  // namespace qbk::calendar
