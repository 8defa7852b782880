// Every event the pages hear: its name, who sends it, which windows it
// reaches and the TypeScript type of its payload.
//
// emit_event takes the audience from here (the sign-in outcomes reach `main`
// only), and the page typings (ui/src/shell/commands.gen.ts) take the
// payload types, so a sender and its listeners agree on one row. Names not in
// the catalogue still go out to every window: pages relay events of their own.
#pragma once

#include <span>
#include <string_view>

namespace qbk::bridge {

enum class event_sender {
  native,  // sent by the native side (emit_event / emit_event_to)
  pages,   // relayed by pages to each other through the shell; no native code sends it
};

enum class event_audience {
  all_windows,  // every open window
  main_only,    // the window `main` alone, whoever sends it
  one_window,   // the one window the sender names (the caller of a command)
};

struct event_row {
  std::string_view name;
  event_sender sender = event_sender::native;
  event_audience audience = event_audience::all_windows;
  std::string_view payload_ts = "null";  // TypeScript type of the payload
};

// any thread. Every row, native events first, in a fixed order.
std::span<const event_row> event_catalogue();

// any thread. The row of that name (byte for byte), or nullptr.
const event_row* find_event(std::string_view name);

}  // namespace qbk::bridge
