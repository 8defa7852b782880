// The one front door from the pages to the native side.
//
// The shell (GTK/WebKit side) calls dispatch_command for every command a page
// invokes; the label is the label of the window whose web view delivered the
// message, bound natively, never a label the page claims.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qbk::bridge {

// What a page gets back: a JSON value on success, or one user-facing sentence
// (or short code such as "too short") on failure.
struct command_reply {
  bool ok = false;
  nlohmann::json value;  // set when ok
  std::string error;     // set when !ok
};

// Called exactly once per dispatch, from any thread.
using reply_fn = std::function<void(command_reply)>;

// any thread; never blocks on the ui thread. Unknown names answer
// "Command {name} not found".
void dispatch_command(std::string_view window_label, std::string_view name, const nlohmann::json& args,
                      reply_fn reply);

}  // namespace qbk::bridge
