// The one front door from the pages to the native side.
//
// The shell (GTK/WebKit side) hands every command a page invokes to the
// dispatcher (command_dispatcher::dispatch, dispatch.hpp); the label is the
// label of the window whose web view delivered the message, bound natively,
// never a label the page claims.
#pragma once

#include <functional>
#include <string>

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

}  // namespace qbk::bridge
