#include "bridge/command_types_ts.hpp"

#include <vector>

#include <fmt/format.h>

#include "bridge/command_table.hpp"
#include "bridge/event_catalogue.hpp"

namespace qbk::bridge {
namespace {

struct ts_arg {
  std::string_view type;
  bool optional;
};

ts_arg ts_of(arg_type t) {
  switch (t) {
    case arg_type::text:
      return {"string", false};
    case arg_type::optional_text:
      return {"string | null", true};
    case arg_type::boolean:
      return {"boolean", false};
    case arg_type::optional_boolean:
      return {"boolean | null", true};
    case arg_type::number:
    case arg_type::count32:
      return {"number", false};
    case arg_type::optional_index:
    case arg_type::optional_count32:
      return {"number | null", true};
    case arg_type::optional_text_list:
      return {"string[] | null", true};
    case arg_type::byte_list:
      return {"number[]", false};
    case arg_type::config_record:
      return {"Record<string, unknown>", false};
    case arg_type::tray_update_status:
      return {"TrayUpdateStatus", false};
    case arg_type::utterance_list:
      return {"Utterance[]", false};
    case arg_type::optional_value:
      return {"unknown", true};
    case arg_type::optional_int32:
      return {"number | null", true};
  }
  return {"unknown", false};
}

std::string_view kind_name(command_kind k) {
  switch (k) {
    case command_kind::immediate:
      return "immediate";
    case command_kind::task:
      return "task";
    case command_kind::blocking_task:
      return "blocking";
    case command_kind::network_task:
      return "network task";
    case command_kind::ui:
      return "ui";
  }
  return "immediate";
}

std::string_view rule_name(window_rule r) {
  switch (r) {
    case window_rule::main:
      return "main";
    case window_rule::main_copilot:
      return "main, copilot";
    case window_rule::main_tray_menu:
      return "main, tray_menu";
    case window_rule::main_oauth_hint:
      return "main, oauth_hint";
    case window_rule::main_copilot_overlay:
      return "main, copilot, overlay";
    case window_rule::main_or_any_copilot:
      return "main or any copilot window";
    case window_rule::any_copilot:
      return "any copilot window";
    case window_rule::main_all_copilots:
      return "main or any copilot window";
    case window_rule::main_all_copilots_overlay:
      return "main, any copilot window, overlay";
    case window_rule::every_window:
      return "every window";
  }
  return "main";
}

// The rows in the order of the names `previous` lists, then the others in
// the table's order.
std::vector<const command_row*> in_page_order(std::span<const command_row> table, std::string_view previous) {
  std::vector<const command_row*> out;
  std::vector<bool> taken(table.size(), false);
  if (auto at = previous.find("export const COMMAND_NAMES"); at != std::string_view::npos) {
    std::string_view rest = previous.substr(at);
    for (std::size_t q = rest.find('"'); q != std::string_view::npos; q = rest.find('"', q)) {
      auto end = rest.find('"', q + 1);
      if (end == std::string_view::npos) break;
      auto name = rest.substr(q + 1, end - q - 1);
      for (std::size_t i = 0; i < table.size(); ++i) {
        if (!taken[i] && table[i].name == name) {
          taken[i] = true;
          out.push_back(&table[i]);
        }
      }
      q = end + 1;
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!taken[i]) out.push_back(&table[i]);
  }
  return out;
}

// A command name as an interface key: quoted unless it is a plain
// identifier (the shell's operations have ':' and '|').
std::string ts_key(std::string_view name) {
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) plain = false;
  }
  return plain ? std::string(name) : fmt::format("\"{}\"", name);
}

}  // namespace

std::string command_types_ts(std::span<const command_row> table, std::string_view previous) {
  const auto rows = in_page_order(table, previous);
  std::string out;
  out += "// Generated from the modules' command declarations (src/app/modules.cpp).\n";
  out += "// Do not edit: rebuild with `cmake --build build --target command_types`.\n\n";
  out += "export type TrayUpdateStatus =";
  for (auto name : tray_update_statuses) out += fmt::format("\n  | \"{}\"", name);
  out += ";\n\n";
  out += "export interface Utterance {\n  speaker: number;\n  text: string;\n  start: number;\n  end: number;\n}\n\n";

  out += "/** Argument object of each command (camelCase keys). */\nexport interface CommandArgs {\n";
  for (const auto* r : rows) {
    const auto& row = *r;
    out += fmt::format("  /** {}; windows: {} */\n", kind_name(row.kind), rule_name(row.rule));
    if (row.args.empty()) {
      out += fmt::format("  {}: Record<string, never>;\n", ts_key(row.name));
      continue;
    }
    out += fmt::format("  {}: {{\n", ts_key(row.name));
    for (const auto& a : row.args) {
      auto ts = ts_of(a.type);
      out += fmt::format("    {}{}: {};\n", a.key, ts.optional ? "?" : "", ts.type);
    }
    out += "  };\n";
  }
  out += "}\n\n";

  out += "/** Success value of each command (snake_case keys). */\nexport interface CommandResults {\n";
  for (const auto* row : rows) out += fmt::format("  {}: {};\n", ts_key(row->name), row->result_ts);
  out += "}\n\n";

  out += "/** Payload of each event the pages hear (native events first, then those pages relay). */\n";
  out += "export interface EventPayloads {\n";
  for (const auto& e : event_catalogue()) {
    std::string_view audience = e.audience == event_audience::main_only    ? "window main only"
                                : e.audience == event_audience::one_window ? "the calling window"
                                                                            : "every window";
    out += fmt::format("  /** {}; {} */\n", e.sender == event_sender::pages ? "relayed by pages" : "native", audience);
    out += fmt::format("  \"{}\": {};\n", e.name, e.payload_ts);
  }
  out += "}\n\n";
  out += "export type EventName = keyof EventPayloads;\n\n";

  out += "export type CommandName = keyof CommandArgs;\n\n";
  out += "export const COMMAND_NAMES: readonly CommandName[] = [\n";
  for (const auto* row : rows) out += fmt::format("  \"{}\",\n", row->name);
  out += "];\n";
  return out;
}

}  // namespace qbk::bridge
