// The calendar connection's commands.
#pragma once

namespace qbk::calendar {

// start-up (app::register_modules). calendar_connection_status.
void register_calendar_commands();

}  // namespace qbk::calendar
