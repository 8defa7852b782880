// Messages from the pages to the native side, and events back to them.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/events.hpp"
#include "bridge/page_messages.hpp"
#include "common/log.hpp"
#include "platform/ui_thread.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "bridge/event_commands.hpp"
#include "bridge/window_guard.hpp"
#include "shell/shell_internal.hpp"

namespace qbk::shell {
using nlohmann::json;

namespace {

void deliver(const std::string& envelope, const std::optional<std::string>& target) {
  auto to_one = [&](const std::string& label) {
    if (rt().queues.offer(label, envelope)) platform::dispatch_to_page(label, envelope);
  };
  if (target) {
    if (platform::window_exists(*target)) to_one(*target);
    return;
  }
  for (const auto& label : platform::web_window_labels()) to_one(label);
}

void deliver_sent() {
  std::vector<sent_event> batch;
  {
    std::lock_guard lock(rt().sent.m);
    batch.swap(rt().sent.events);
  }
  for (const auto& e : batch) deliver(e.envelope, e.target);
}

}  // namespace

void install_event_sink() {
  bridge::set_event_sink([](const std::string& name, const json& payload, const std::optional<std::string>& target) {
    // Serialised once, here, on the sender's thread; every window gets the same text.
    std::string envelope = bridge::event_envelope(name, payload);
    bool first = false;
    {
      std::lock_guard lock(rt().sent.m);
      first = rt().sent.events.empty();
      rt().sent.events.push_back({std::move(envelope), target});
    }
    // One trip to the ui thread takes every event sent until it runs: a
    // stream of thousands of pieces is not thousands of loop sources.
    if (first) platform::post_to_ui(deliver_sent);
  });
}

void on_message(const std::string& label, const std::string& text, std::function<void(const std::string&)> reply) {
  auto message = bridge::parse_page_message(text);
  if (!message) {
    reply(bridge::reply_error(message.error().message));
    return;
  }
  switch (message->what) {
    case bridge::page_message::kind::ready: {
      for (const auto& envelope : rt().queues.page_ready(label)) platform::dispatch_to_page(label, envelope);
      reply(bridge::reply_ok(nullptr));
      if (label == bridge::main_window && rt().after_main_ready) std::exchange(rt().after_main_ready, {})();
      return;
    }
    case bridge::page_message::kind::emit: {
      // A relay is the event operation's: its row's window rule decides.
      const bridge::command_row* relay = rt().commands ? rt().commands->find(bridge::event_relay_operation) : nullptr;
      if (relay == nullptr || !bridge::window_rule_admits(relay->rule, label)) {
        common::log_line(fmt::format("[security] refused an event relay from window '{}'", label));
        reply(bridge::reply_error(fmt::format("{} is not allowed in this window", bridge::event_relay_operation)));
        return;
      }
      auto sent = bridge::relay_page_event(message->event, message->payload);
      reply(sent ? bridge::reply_ok(nullptr) : bridge::reply_error(sent.error().message));
      return;
    }
    case bridge::page_message::kind::invoke:
      break;
  }
  const std::string& cmd = message->cmd;
  // The dispatcher may answer from any thread; the page is answered on ours
  // (at once when the answer is already here: the ui-thread operations).
  if (rt().commands == nullptr) {
    reply(bridge::reply_error(fmt::format("Command {} not found", cmd)));
    return;
  }
  rt().commands->dispatch(label, cmd, message->args, [label, reply = std::move(reply)](bridge::command_reply r) {
    auto on_ui = [](auto work) {
      if (platform::on_ui_thread()) return work();
      platform::post_to_ui(std::move(work));
    };
    if (!r.ok) return on_ui([reply, text = bridge::reply_error(r.error)] { reply(text); });
    // Long texts (a meeting's voice clips) are held for the page to fetch:
    // inside the hand-off they would hold up every window's page while the
    // one web process they share takes them in.
    auto parts = std::make_shared<bridge::parcelled_value>(bridge::take_long_texts(std::move(r.value)));
    if (parts->parcels.empty()) return on_ui([reply, text = bridge::reply_ok(parts->value)] { reply(text); });
    on_ui([reply, label, parts] {
      std::vector<std::string> urls;
      for (auto& parcel : parts->parcels) {
        auto url = platform::hold_for_page(label, std::move(parcel.text), "text/plain; charset=utf-8");
        // The window is gone: its answer goes nowhere either.
        if (!url) return reply(bridge::reply_error("This window is closed."));
        urls.push_back(std::move(*url));
      }
      reply(bridge::reply_ok_parcelled(parts->value, parts->parcels, urls));
    });
  });
}

}  // namespace qbk::shell
