/*
 * Declares the commands through which pages read and write the interview settings, and binds each
 * to a handler. Setter arguments arrive as small call structs, whose field names and required
 * marks come from the record_spec specialisations. The engine, mode and language settings share
 * two handler templates that put text through a normaliser on both read and write, while the
 * profile is stored as given. State lives in the config store rather than here: getters read it
 * afresh, setters change it inside update_config, and a failed read is returned as an error
 * instead of a default.
 */
#include "interview/settings_commands.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "config/commands.hpp"
#include "config/config.hpp"
#include "config/config_records.hpp"

namespace qbk::interview {
namespace {

struct set_interview_engine_call {
  std::string engine;
};

struct set_interview_answer_mode_call {
  std::string mode;
};

struct set_interview_answer_language_call {
  std::string language;
};

struct save_interview_profile_call {
  std::string about_me;
  std::string resume;
};

}  // namespace
}  // namespace qbk::interview

namespace qbk::common {

// The specialisations have to sit in qbk::common beside the primary template and come before
// settings_commands, whose declare calls use them. The call structs can still be named from here
// because an unnamed namespace is visible throughout its own source file.
template <>
struct record_spec<interview::set_interview_engine_call> {
  using R = interview::set_interview_engine_call;
  static constexpr std::string_view name = "SetInterviewEngineArgs";
  static constexpr std::array fields{field<&R::engine>("engine", required)};
};

template <>
struct record_spec<interview::set_interview_answer_mode_call> {
  using R = interview::set_interview_answer_mode_call;
  static constexpr std::string_view name = "SetInterviewAnswerModeArgs";
  static constexpr std::array fields{field<&R::mode>("mode", required)};
};

template <>
struct record_spec<interview::set_interview_answer_language_call> {
  using R = interview::set_interview_answer_language_call;
  static constexpr std::string_view name = "SetInterviewAnswerLanguageArgs";
  static constexpr std::array fields{field<&R::language>("language", required)};
};

template <>
struct record_spec<interview::save_interview_profile_call> {
  using R = interview::save_interview_profile_call;
  static constexpr std::string_view name = "SaveInterviewProfileArgs";
  // The page sends "aboutMe" while the member is about_me, so these strings are the contract with
  // the page. Both fields are required, so a save has to carry the whole profile.
  static constexpr std::array fields{
      field<&R::about_me>("aboutMe", required),
      field<&R::resume>("resume", required),
  };
};

}  // namespace qbk::common

namespace qbk::interview {
namespace {

using nlohmann::json;
using bridge::command_call;
using config::Config;

// The normaliser and the Config member are template arguments, so each instantiation is an
// ordinary function that can be passed straight to declare. Normalising on read as well means a
// page gets a normalised value whatever text is stored.
template <std::string (*Normalize)(std::string_view), std::string Config::*Field>
result<json> get_normalized(const command_call&) {
  auto c = config::try_read_config();
  if (!c) return fail(c.error());
  return json(Normalize((*c).*Field));
}

template <std::string (*Normalize)(std::string_view), std::string Config::*Field>
result<json> set_normalized(std::string_view given) {
  // Normalised before the update starts, so the update callback only has to assign the result.
  std::string value = Normalize(given);
  return bridge::null_on_success(config::update_config([&](Config& c) { c.*Field = value; }));
}

result<json> get_interview_profile_cmd(const command_call&) {
  auto c = config::try_read_config();
  if (!c) return fail(c.error());
  // The profile goes through the config writer and is parsed back, which keeps that writer the one
  // place that decides its JSON shape.
  return json::parse(config::write_interview_profile_json(c->interview_profile));
}

result<json> save_interview_profile_cmd(const command_call&, save_interview_profile_call args) {
  config::InterviewProfile p{std::move(args.about_me), std::move(args.resume)};
  // Replaces the whole profile, so neither old text survives a save. The callback copies p rather
  // than moving from it, which leaves p intact.
  return bridge::null_on_success(config::update_config([&](Config& c) { c.interview_profile = p; }));
}

}  // namespace

// Builds a fresh list on each call. A getter and its setter must name the same normaliser and the
// same Config member, or a page would read back something other than what it saved.
std::vector<bridge::command_declaration> settings_commands() {
  using config::normalize_answer_language;
  using config::normalize_answer_mode;
  using config::normalize_interview_engine;
  using enum bridge::window_rule;
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare(bridge::returns<std::string>({.name = "get_interview_engine", .rule = main_copilot}),
                                get_normalized<normalize_interview_engine, &Config::interview_engine>));
  out.push_back(bridge::declare<set_interview_engine_call>(
      {.name = "set_interview_engine", .rule = main_copilot}, [](const command_call&, set_interview_engine_call a) {
        return set_normalized<normalize_interview_engine, &Config::interview_engine>(a.engine);
      }));
  // The mode and language getters carry a wider window rule than their setters: main_all_copilots
  // for reading, main_copilot for changing.
  out.push_back(bridge::declare(bridge::returns<std::string>({.name = "get_interview_answer_mode", .rule = main_all_copilots}),
                                get_normalized<normalize_answer_mode, &Config::interview_answer_mode>));
  out.push_back(bridge::declare<set_interview_answer_mode_call>(
      {.name = "set_interview_answer_mode", .rule = main_copilot},
      [](const command_call&, set_interview_answer_mode_call a) {
        return set_normalized<normalize_answer_mode, &Config::interview_answer_mode>(a.mode);
      }));
  out.push_back(
      bridge::declare(bridge::returns<std::string>({.name = "get_interview_answer_language", .rule = main_all_copilots}),
                      get_normalized<normalize_answer_language, &Config::interview_answer_language>));
  out.push_back(bridge::declare<set_interview_answer_language_call>(
      {.name = "set_interview_answer_language", .rule = main_copilot},
      [](const command_call&, set_interview_answer_language_call a) {
        return set_normalized<normalize_answer_language, &Config::interview_answer_language>(a.language);
      }));
  // The two profile commands name no rule and so keep the default of the declaration's options.
  out.push_back(bridge::declare(bridge::returns<config::InterviewProfile>({.name = "get_interview_profile"}),
                                get_interview_profile_cmd));
  out.push_back(
      bridge::declare<save_interview_profile_call>({.name = "save_interview_profile"}, save_interview_profile_cmd));
  return out;
}

}  // namespace qbk::interview
