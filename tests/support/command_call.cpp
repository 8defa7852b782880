#include "support/command_call.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/modules.hpp"
#include "support/app_owners.hpp"

namespace qbk::test {

bridge::command_dispatcher& commands() {
  // One per test program, as the app has one; it lives until the program
  // ends, after every test's calls.
  // The owners its handlers keep live as long.
  static bridge::command_dispatcher* dispatcher = new bridge::command_dispatcher(app::command_declarations(process_owners()));
  return *dispatcher;
}

bridge::command_reply call(std::string_view window, std::string_view name, const nlohmann::json& args) {
  return call(commands(), window, name, args);
}

bridge::command_reply call(const bridge::command_dispatcher& through, std::string_view window, std::string_view name,
                           const nlohmann::json& args) {
  auto p = std::make_shared<std::promise<bridge::command_reply>>();
  auto f = p->get_future();
  through.dispatch(window, name, args, [p](bridge::command_reply r) { p->set_value(std::move(r)); });
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer for " << name << " from " << window;
    return {};
  }
  return f.get();
}

}  // namespace qbk::test
