// The command surface: name matching, argument reading, the window gate,
// refusal values, handlers that throw, and which thread runs what.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "config/config_records.hpp"
#include "bridge/command_args.hpp"
#include "bridge/command_registry.hpp"
#include "bridge/command_table.hpp"
#include "bridge/command_types_ts.hpp"
#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/typed_commands.hpp"
#include "app/modules.hpp"
#include "platform/ui_thread.hpp"
#include "support/app_owners.hpp"
#include "support/wait.hpp"
#include "support/threads.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using qbk::bridge::command_reply;

// The exact text a refused caller reads when the row's on_refusal is `failure`. Rows can answer a
// refusal in other ways, such as null or an empty array, so the test over the whole table checks
// that field before comparing with this text.
constexpr auto refused_text = "This action is not available from this window.";

// The table as the app assembles it, with no handler behind any row: each
// test puts in the handlers it needs.
qbk::bridge::command_dispatcher& bare_commands() {
  // Built at the first call and kept by a plain pointer, so no destructor runs at exit while
  // worker threads could still be using it. The CommandsTest tests share this one dispatcher: a
  // handler set or a shut-down done in one test stays until the fixture resets it.
  static auto* commands = new qbk::bridge::command_dispatcher([] {
    auto declarations = qbk::app::command_declarations(qbk::test::process_owners());
    // Names, argument lists, window rules, kinds and refusal values stay. A row stripped this way
    // still reads its arguments and applies its rule, which RowsWithoutHandlersAreNotAvailable
    // depends on.
    for (auto& d : declarations) d.now = {}, d.later = {}, d.reader = {};
    return declarations;
  }());
  return *commands;
}

// Keeps debug.log of the log writer out of the user's folder.
struct temp_data_home {
  // The folder name joins the test seed with a steady clock count, so two runs with the same seed
  // still get different folders unless the counts match too. The variable is set for the whole
  // process, not just for one test.
  temp_data_home() {
    dir = std::filesystem::temp_directory_path() /
          ("qbk-commands-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~temp_data_home() {
    // The error_code overload reports failure instead of throwing. A destructor is noexcept by
    // default, so an exception from here would end the test program; a folder that cannot be
    // removed is simply left behind.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

// Dispatches and waits for the one answer; a second answer fails the test.
command_reply call(std::string_view window, std::string_view name, const json& args = json::object()) {
  // Promise and counter are shared with the callback, since this function can give up after 10
  // seconds while the command is still running. A late answer then lands in objects the callback
  // keeps alive rather than in a dead stack frame. std::promise cannot be copied, so holding it by
  // shared_ptr also keeps the callback copyable.
  auto p = std::make_shared<std::promise<command_reply>>();
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto f = p->get_future();
  bare_commands().dispatch(window, name, args, [p, answers](command_reply r) {
    // fetch_add returns the count before the addition: the first answer sees 0 and fills the
    // promise, the second sees 1. Setting the promise again would throw std::future_error on the
    // answering thread, so the repeat is recorded as a test failure instead.
    if (answers->fetch_add(1) == 0) p->set_value(std::move(r));
    else ADD_FAILURE() << "answered twice";
  });
  // The ui-thread operations run where the ui loop runs: this thread, here.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Each round waits at most 2 ms for the answer and then runs whatever was queued for the ui
  // thread. No ui loop runs during this wait, so a plain get() would hang on work that was queued
  // for it.
  while (f.wait_for(2ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no answer for " << name;
      return {};
    }
    qbk::platform::drain_ui_queue();
  }
  return f.get();
}

// Splits the text at newlines and keeps the matching lines in their order. Callers use the size to
// count log lines and the index to compare them; an empty log gives an empty vector.
std::vector<std::string> lines_with(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// The log's own time prefix is not ours to assert; the message part is.
bool ends_with(const std::string& line, std::string_view tail) {
  // The length is compared first because the unsigned subtraction wraps: a 3-character line and a
  // 5-character tail would give a huge start position, and compare throws std::out_of_range for a
  // start beyond the end.
  return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// The echo handler ran (a refusal value is never such an object).
bool ran(const command_reply& r) { return r.ok && r.value.is_object() && r.value.contains("window"); }

// A value that reads for each argument type.
json sample(qbk::bridge::arg_type t) {
  using enum qbk::bridge::arg_type;
  // These values only need to pass argument reading, so that a test over the table reaches the
  // window rule and the handler. A new required argument type needs its own case here: it would
  // otherwise fall to the default, be left out of the call, and fail as a missing key.
  switch (t) {
    case text:
      return "x";
    case boolean:
      return true;
    case number:
      return 1.5;
    case count32:
      return 3;
    case byte_list:
      return json::array({82, 73, 70, 70});
    case config_record:
      // A full default record is needed, as the settings reader refuses an incomplete object: `{}`
      // fails with missing field `hotkey`.
      return json::parse(qbk::config::write_config_json(qbk::config::default_config()));
    case tray_update_status:
      return "ready";
    case utterance_list:
      return json::array();
    default:
      return nullptr;  // optional: left out
  }
}

json sample_args(const qbk::bridge::command_row& row) {
  json args = json::object();
  for (const auto& a : row.args) {
    auto v = sample(a.type);
    // A null sample stands for an optional argument, and its key is left out entirely rather than
    // sent as null. For append_history the result is {"text": "x"}, since its other six arguments
    // are optional.
    if (!v.is_null()) args[std::string(a.key)] = v;
  }
  return args;
}

// An argument record as a feature declares one, for the typed handler tests.
struct history_call {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::string> style;
  std::optional<bool> translated;
  std::optional<std::string> app;
  std::optional<std::string> audio_path;
  std::optional<std::string> recording;
};

// A record that wants a key its row leaves optional: the row lets a call
// through that the record then cannot read.
struct language_call {
  std::string text;
  std::string language;
};

// Wraps the whole settings value as one typed member, so a handler receives a decoded Config and
// not JSON.
struct settings_call {
  qbk::config::Config config;
};

}  // namespace

// An explicit specialisation has to be declared in a namespace that encloses its template, so the
// unnamed namespace is closed above and opened again below. It must also come before the first use
// that would instantiate record_spec for this type.
template <>
struct qbk::common::record_spec<language_call> {
  static constexpr std::string_view name = "LanguageArgs";
  static constexpr std::array fields{
      field<&language_call::text>("text", required),
      field<&language_call::language>("language", required),
  };
};

template <>
struct qbk::common::record_spec<history_call> {
  static constexpr std::string_view name = "AppendHistoryArgs";
  // Key order matters: argument_record_problem compares record and row position by position, so
  // these follow the row's order for append_history. The strings are the row's spelling, which is
  // why the member audio_path is read from `audioPath`. Fields without `required` become nullopt
  // when the key is null or absent.
  static constexpr std::array fields{
      field<&history_call::text>("text", required),     field<&history_call::language>("language"),
      field<&history_call::style>("style"),             field<&history_call::translated>("translated"),
      field<&history_call::app>("app"),                 field<&history_call::audio_path>("audioPath"),
      field<&history_call::recording>("recording"),
  };
};

template <>
struct qbk::common::record_spec<settings_call> {
  static constexpr std::string_view name = "SaveConfigArgs";
  static constexpr std::array fields{field<&settings_call::config>("config", required)};
};

// Every member type a command's argument record may hold, and two that
// need an explicit argument type.
struct every_type_call {
  std::string text;
  std::optional<std::string> maybe_text;
  bool flag = false;
  std::optional<bool> maybe_flag;
  double number = 0;
  std::optional<std::uint64_t> index;
  std::uint32_t count = 0;
  std::optional<std::uint32_t> maybe_count;
  std::optional<std::vector<std::string>> words;
  std::vector<std::uint8_t> bytes;
  // Plain JSON does not tell which argument type is meant, so declare needs an explicit entry for
  // this key; the tests pass `config_record`.
  nlohmann::json settings;
};

struct untyped_call {
  std::string text;
  // No argument type follows from a string map. Declared without an explicit one, this member
  // yields the `names` problem that UnsoundDeclarationsAreNamed expects.
  std::map<std::string, std::string> names;
};

template <>
struct qbk::common::record_spec<every_type_call> {
  using R = every_type_call;
  static constexpr std::string_view name = "EveryTypeArgs";
  // The order here becomes the order of the row's arguments, and each member's type decides the
  // argument type: std::uint32_t gives count32, and the same type in std::optional gives
  // optional_count32. A member marked required must not be optional in the row, or the declaration
  // is reported as unsound.
  static constexpr std::array fields{
      field<&R::text>("text", required), field<&R::maybe_text>("maybeText"), field<&R::flag>("flag", required),
      field<&R::maybe_flag>("maybeFlag"), field<&R::number>("number", required), field<&R::index>("index"),
      field<&R::count>("count", required), field<&R::maybe_count>("maybeCount"), field<&R::words>("words"),
      field<&R::bytes>("bytes", required), field<&R::settings>("settings", required),
  };
};

template <>
struct qbk::common::record_spec<untyped_call> {
  using R = untyped_call;
  // Problem texts quote this name, as in `untyped_command: UntypedArgs: ...`, so a change here
  // changes the expected string too.
  static constexpr std::string_view name = "UntypedArgs";
  static constexpr std::array fields{field<&R::text>("text", required), field<&R::names>("names", required)};
};

namespace {

// Runs each test against the shared dispatcher and puts it back afterwards. SetUp reopens it in
// case the previous test left it shut down, the test sets the handlers it needs, and TearDown
// empties the rows again. The temporary data folder lives for the whole suite.
class CommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { home = new temp_data_home(); }
  static void TearDownTestSuite() {
    // Gives commands that are still running up to 2 seconds to end while the data folder exists;
    // only then is the folder removed.
    bare_commands().shut_down(2s);
    delete home;
    home = nullptr;
  }

  void SetUp() override { bare_commands().reopen(); }

  void TearDown() override {
    // Handlers often capture a test's locals by reference, and those are gone once the test body
    // has returned. An empty handler replaces whatever the row had, deferred handlers included, so
    // a later call gets the text for a missing handler instead of reaching dead variables.
    for (const auto& row : bare_commands().table()) bare_commands().set_handler(row.name, {});
  }

  // Every row answers its (normalised) arguments and the window it ran for.
  static void register_echo_handlers() {
    for (const auto& row : bare_commands().table()) {
      // Returning the call itself lets a test see what the dispatcher handed over: the window
      // label, the name, and the arguments after normalisation. ran() recognises such an answer by
      // its `window` key.
      bare_commands().set_handler(row.name, [](const qbk::bridge::command_call& c) -> qbk::result<json> {
        return json{{"window", c.window}, {"name", c.name}, {"args", c.args}};
      });
    }
  }

  static inline temp_data_home* home = nullptr;
};

// Pins the shape of the table, so adding or removing a command, or moving one to another kind,
// means changing the numbers and sets here. One pass sorts the rows by kind, and the comparisons
// with the literal sets follow. Rows named `plugin:` take a separate branch and are counted per
// component.
TEST_F(CommandsTest, TableHoldsEveryCommandOnceWithItsKind) {
  auto table = bare_commands().table();
  // The product's commands, and the shell's operations ("plugin:...").
  ASSERT_EQ(table.size(), 87u + 54u);
  std::set<std::string_view> names;
  std::set<std::string_view> tasks;
  std::set<std::string_view> blocking;
  std::set<std::string_view> network;
  std::map<std::string, int> operations;  // by component
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
    if (row.name.starts_with("plugin:")) {
      // The window work they stand for is the ui thread's.
      EXPECT_EQ(row.kind, qbk::bridge::command_kind::ui) << row.name;
      EXPECT_EQ(row.on_refusal, qbk::bridge::refusal_answer::not_allowed) << row.name;
      // The component sits between the 7-character prefix and the bar. For `plugin:window|show`
      // the bar is at index 13, so 13 - 7 gives a length of 6 and the key `window`.
      ++operations[std::string(row.name.substr(7, row.name.find('|') - 7))];
      continue;
    }
    // The bounds are lengths of real names: `get_hotkey` has 10 characters and
    // `get_interview_answer_language` has 29. A new command outside that range needs these two
    // checks changed as well.
    EXPECT_GE(row.name.size(), 10u) << row.name;
    EXPECT_LE(row.name.size(), 29u) << row.name;
    // Compares addresses, not contents: the lookup must hand back the table's own row, not a copy
    // of it.
    EXPECT_EQ(bare_commands().find(row.name), &row) << row.name;
    // A task here is any product command that is not immediate, so the blocking and network sets
    // are subsets of this one. Of the 27 expected tasks, 7 are blocking and 8 are network, which
    // leaves 12 of another kind.
    if (row.kind != qbk::bridge::command_kind::immediate) tasks.insert(row.name);
    if (row.kind == qbk::bridge::command_kind::blocking_task) blocking.insert(row.name);
    if (row.kind == qbk::bridge::command_kind::network_task) network.insert(row.name);
    if (row.kind == qbk::bridge::command_kind::blocking_task) {
      // This text goes in front of the exception's message when a blocking handler throws:
      // paste_text answers `Task join error: clipboard gone` in
      // HandlerFailuresAndExceptionsBecomeAnswers.
      EXPECT_FALSE(row.worker_failure.empty()) << row.name;
    }
  }
  const std::set<std::string_view> want_tasks{
      "transcribe",          "paste_text",           "start_recording",       "stop_and_transcribe",
      "send_undo_keystroke", "start_meeting_capture", "stop_meeting_capture", "transcribe_meeting",
      "spawn_copilot_clone", "close_copilot_clone",  "start_interview_assist", "stop_interview_assist",
      "connect_calendar",    "fetch_calendar_events", "start_oauth_loopback", "cancel_oauth_loopback",
      "open_oauth_authorize_url", "request_permission", "capture_and_analyze_screen", "analyze_interview_session",
      "retranscribe_dictation",
      // The meeting library: its work grows with the number and length of meetings.
      "get_meetings", "get_meeting", "rename_meeting", "delete_meeting", "rename_speaker", "extract_speaker_clips"};
  const std::set<std::string_view> want_blocking{"start_recording",       "paste_text",           "send_undo_keystroke",
                                                 "start_meeting_capture", "stop_meeting_capture", "start_interview_assist",
                                                 "stop_interview_assist"};
  // Calls that wait on outside servers run apart from the quick tasks.
  const std::set<std::string_view> want_network{"stop_and_transcribe", "transcribe", "transcribe_meeting",
                                                "connect_calendar", "fetch_calendar_events",
                                                "capture_and_analyze_screen", "analyze_interview_session",
                                                "retranscribe_dictation"};
  EXPECT_EQ(tasks, want_tasks);
  EXPECT_EQ(blocking, want_blocking);
  EXPECT_EQ(network, want_network);
  // The counts add up to the 54 in the size check: 35 + 4 + 4 + 4 + 3 + 2 + 2.
  const std::map<std::string, int> want_operations{{"window", 35}, {"app", 4},     {"event", 4},  {"updater", 4},
                                                   {"autostart", 3}, {"opener", 2}, {"process", 2}};
  EXPECT_EQ(operations, want_operations);
}

// Checks the mark from both sides. The list pins commands by name; the loop derives the need from
// the argument keys, so a new row that takes a token fails until it is marked. Compare
// HandlerFailuresAndExceptionsBecomeAnswers: the text thrown by the marked save_session and
// transcribe stays out of the log, while the message from get_stealth_mode is written.
TEST_F(CommandsTest, RowsThatCarryTokensAreMarked) {
  for (std::string_view name : {"load_config", "save_config", "save_session", "stop_and_transcribe", "transcribe",
                                "start_meeting_capture", "transcribe_meeting", "analyze_interview_session",
                                "capture_and_analyze_screen", "retranscribe_dictation"}) {
    // Fatal on a missing row, since the next line dereferences the pointer.
    ASSERT_NE(bare_commands().find(name), nullptr) << name;
    EXPECT_TRUE(bare_commands().find(name)->carries_token) << name;
  }
  for (const auto& row : bare_commands().table()) {
    for (const auto& a : row.args) {
      // The whole settings value counts like the three token keys, so a row that takes `config`
      // has to be marked too.
      if (a.key == "token" || a.key == "accessToken" || a.key == "refreshToken" || a.key == "config") {
        EXPECT_TRUE(row.carries_token) << row.name;
      }
    }
  }
}

// Builds the page typings in memory and compares them with the checked-in file as one string. A
// table change that alters the typings fails here until the file is regenerated. The generator
// also receives the file's current text, so the expected output is made from the table and that
// text together.
TEST_F(CommandsTest, CheckedInPageTypingsMatchTheTable) {
  // Binary mode keeps line endings as they are on disk, so the comparison sees the exact bytes.
  std::ifstream in(std::string(QBK_SOURCE_DIR) + "/ui/src/shell/commands.gen.ts", std::ios::binary);
  ASSERT_TRUE(in) << "ui/src/shell/commands.gen.ts is missing";
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), qbk::bridge::command_types_ts(bare_commands().table(), got.str()))
      << "regenerate with: cmake --build build --target command_types";
}

// A declared row takes its keys, their order and their types from the
// handler's record; a member whose type says nothing takes the explicit one.
TEST(CommandDeclarationsTest, RowArgumentsComeFromTheRecord) {
  using enum qbk::bridge::arg_type;
  // declare takes the row's own fields, the handler, and explicit types for keys whose member type
  // is not enough. Without the last list `settings` would have no argument type, and d.problem
  // would say so instead of being empty.
  auto d = qbk::bridge::declare<every_type_call>(
      {.name = "every_type_command", .result_ts = "string"},
      [](const qbk::bridge::command_call&, every_type_call) -> qbk::result<json> { return nullptr; },
      {{"settings", config_record}});
  EXPECT_EQ(d.problem, "");
  const std::vector<std::pair<std::string_view, qbk::bridge::arg_type>> want{
      {"text", text},          {"maybeText", optional_text},    {"flag", boolean},
      {"maybeFlag", optional_boolean}, {"number", number},      {"index", optional_index},
      {"count", count32},      {"maybeCount", optional_count32}, {"words", optional_text_list},
      {"bytes", byte_list},    {"settings", config_record}};
  std::vector<std::pair<std::string_view, qbk::bridge::arg_type>> got;
  for (const auto& a : d.row.args) got.emplace_back(a.key, a.type);
  EXPECT_EQ(got, want);
  EXPECT_EQ(d.row.result_ts, "string");
  ASSERT_TRUE(d.record.has_value());
  EXPECT_EQ(qbk::bridge::argument_record_problem(d.row, *d.record), "");

  // Declared, the call is read by the row and handed over as the record.
  std::optional<every_type_call> seen;
  // `seen` and the mutex are declared before the dispatcher because the handler refers to both.
  // Locals are destroyed in reverse order, so the dispatcher goes first.
  std::mutex m;
  qbk::bridge::command_dispatcher commands({qbk::bridge::declare<every_type_call>(
      {.name = "every_type_command"},
      [&](const qbk::bridge::command_call&, every_type_call a) -> qbk::result<json> {
        std::lock_guard lock(m);
        seen = a;
        return nullptr;
      },
      {{"settings", config_record}})});
  auto reply = std::make_shared<std::promise<command_reply>>();
  auto answered = reply->get_future();
  // maybeText is left out and must arrive as nullopt. The empty settings object passes because the
  // member is raw JSON; the save_config row, which checks against Config, refuses the same object
  // for its missing `hotkey`.
  commands.dispatch("main", "every_type_command",
                    {{"text", "t"}, {"flag", true}, {"number", 1.5}, {"index", 3}, {"count", 7},
                     {"words", {"a", "b"}}, {"bytes", {1, 255}}, {"settings", json::object()}},
                    [reply](command_reply r) { reply->set_value(std::move(r)); });
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  auto r = answered.get();
  EXPECT_TRUE(r.ok) << r.error;
  std::lock_guard lock(m);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->text, "t");
  EXPECT_EQ(seen->maybe_text, std::nullopt);
  EXPECT_EQ(seen->index, 3u);
  EXPECT_EQ(seen->words, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen->bytes, (std::vector<std::uint8_t>{1, 255}));
  commands.shut_down(2s);
}

// The assembled table says what is wrong with the declarations it was given.
TEST(CommandDeclarationsTest, UnsoundDeclarationsAreNamed) {
  using qbk::bridge::command_call;
  auto answer = [](const command_call&) -> qbk::result<json> { return nullptr; };
  auto typed = [](const command_call&, untyped_call) -> qbk::result<json> { return nullptr; };
  auto every = [](const command_call&, every_type_call) -> qbk::result<json> { return nullptr; };
  // Each case carries one defect, and the comparison below is with a one-element list, so an
  // additional problem fails just like a missing or differently worded one.
  struct bad_case {
    std::vector<qbk::bridge::command_declaration> declarations;
    std::string problem;
  };
  std::vector<bad_case> cases;
  cases.push_back({{qbk::bridge::declare({.name = "twice_declared"}, answer),
                    qbk::bridge::declare({.name = "twice_declared"}, answer)},
                   "twice_declared is declared twice"});
  cases.push_back({{qbk::bridge::declare({.name = "nobody_serves_it"}, nullptr)},
                   "nobody_serves_it is declared without a handler"});
  cases.push_back({{qbk::bridge::declare<untyped_call>({.name = "untyped_command"}, typed)},
                   "untyped_command: UntypedArgs: `names` needs an explicit argument type"});
  // `settings` gets its explicit type here to leave a single defect: `text` is forced to optional
  // in the row while the record requires it. Such a row would let through a call without `text`
  // that the record then cannot read.
  cases.push_back({{qbk::bridge::declare<every_type_call>(
                       {.name = "optional_in_row"}, every,
                       {{"text", qbk::bridge::arg_type::optional_text}, {"settings", qbk::bridge::arg_type::config_record}})},
                   "optional_in_row: EveryTypeArgs: `text` is required in the record but optional in the row"});
  for (auto& c : cases) {
    // Problems are collected, not thrown: the dispatcher is still built and can be asked about
    // them afterwards.
    qbk::bridge::command_dispatcher commands(std::move(c.declarations));
    EXPECT_EQ(commands.declaration_problems(), std::vector<std::string>{c.problem});
  }
  // Twice declared: the first stays, once.
  qbk::bridge::command_dispatcher commands({qbk::bridge::declare({.name = "twice_declared", .result_ts = "string"}, answer),
                                            qbk::bridge::declare({.name = "twice_declared"}, answer)});
  ASSERT_NE(commands.find("twice_declared"), nullptr);
  // Only the first declaration sets result_ts, so this value tells which of the two was kept.
  EXPECT_EQ(commands.find("twice_declared")->result_ts, "string");
  EXPECT_EQ(std::count_if(commands.table().begin(), commands.table().end(),
                          [](const auto& row) { return row.name == "twice_declared"; }),
            1);
}

// A declared result type writes the row's typing and reads the answers: one
// that disagrees with it is named.
TEST(CommandDeclarationsTest, DeclaredResultsWriteTheTypingAndCheckTheAnswer) {
  // returns<T> fills two members from the record: the TypeScript text, with keys in record order
  // and std::optional written as `| null`, and a checker for answers. The checker gives nullopt
  // for a fitting answer and a problem text otherwise.
  const auto row = qbk::bridge::returns<history_call>({.name = "typed_answer"});
  EXPECT_EQ(row.result_ts,
            "{ text: string; language: string | null; style: string | null; translated: boolean | null; app: string | "
            "null; audioPath: string | null; recording: string | null }");
  ASSERT_TRUE(row.result_check);
  // Optional members have to be present as null. The check compares the answer with what the
  // decoded record writes back, and that contains all seven keys.
  const json good = {{"text", "hi"},       {"language", nullptr}, {"style", nullptr},    {"translated", true},
                     {"app", nullptr},     {"audioPath", "/a.wav"}, {"recording", nullptr}};
  EXPECT_EQ(row.result_check(good), std::nullopt);
  struct bad {
    json answer;
    std::string problem;
  };
  // Reading alone would accept this, since `app` is optional. Written back, the record has `app`
  // as null, the two differ, and the problem text shows the form with the key. The `extra` case
  // fails the other way round: reading ignores the key and writing drops it.
  auto without_app = good;
  without_app.erase("app");
  auto with_extra = good;
  with_extra["extra"] = 1;
  const bad cases[] = {
      {json{{"language", "en"}}, "missing field `text`"},
      {json{{"text", 3}}, "invalid type: integer `3`, expected a string"},
      {without_app, "reads back as " + good.dump()},
      {with_extra, "reads back as " + good.dump()},
  };
  for (const auto& c : cases) EXPECT_EQ(row.result_check(c.answer), c.problem) << c.answer.dump();
  // The element type needs its parentheses because `[]` binds tighter than `|` in TypeScript:
  // `string | null[]` would mean a string or an array of nulls.
  EXPECT_EQ(qbk::bridge::returns<std::vector<std::optional<std::string>>>({.name = "list"}).result_ts,
            "(string | null)[]");
  using counts = std::map<std::string, std::uint32_t>;
  EXPECT_EQ(qbk::bridge::returns<counts>({.name = "map"}).result_ts, "Record<string, number>");
}

// Lookup is exact: a changed letter case, an added space or newline, a longer name and the empty
// name all miss, and the operation part of a `plugin:` name is case-sensitive too. The reply
// quotes the name as received, while the log has to stay empty.
TEST_F(CommandsTest, UnknownNamesAreNotFoundAndNothingIsLogged) {
  register_echo_handlers();
  for (std::string_view name : {"Load_config", "load_config ", " load_config", "load_confiG", "", "nope",
                                "load_config\n", "plugin:window|Show", "load_configx"}) {
    ::testing::internal::CaptureStderr();
    auto r = call("main", name);
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, "Command " + std::string(name) + " not found");
    EXPECT_EQ(log, "") << name;
  }
}

// Drives real rows with echo handlers, so an accepted case passes lookup, reading and the window
// rule before its arguments come back. The outcome is either an exact error text or the normalised
// object, in which unknown keys are gone and absent optional ones are present as null.
TEST_F(CommandsTest, ArgumentReading) {
  register_echo_handlers();
  struct row {
    const char* command;
    json args;
    const char* error;  // nullptr: reads; the handler sees `normalised`
    json normalised = nullptr;
  };
  // A bytes payload has no keys at all. A command without arguments takes it, as get_history does,
  // while one with arguments fails at its first key even when that key is optional, as deviceIndex
  // is for start_recording.
  const auto binary = json::binary({1, 2, 3});
  // Numeric limits are tried on both sides: 4294967295 (2^32 - 1) passes as u32 and 4294967296
  // does not; 255 passes as a byte and 256 does not. A float is refused for an integer argument
  // even when it is whole, so 2.0 fails. Inside an utterance a bad `speaker` is reported before
  // the missing `text`. An accepted utterance comes back unchanged, including its unknown key `x`.
  const row rows[] = {
      {"set_stealth_mode", json::object(),
       "invalid args `enabled` for command `set_stealth_mode`: command set_stealth_mode missing required key enabled"},
      {"set_stealth_mode", {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_stealth_mode`: invalid type: string \"yes\", expected a boolean"},
      {"set_stealth_mode", {{"enabled", nullptr}},
       "invalid args `enabled` for command `set_stealth_mode`: invalid type: null, expected a boolean"},
      {"set_stealth_mode", {{"enabled", false}, {"extra", 1}}, nullptr, {{"enabled", false}}},
      {"append_history", {{"text", "hi"}}, nullptr,
       {{"text", "hi"}, {"language", nullptr}, {"style", nullptr}, {"translated", nullptr}, {"app", nullptr},
        {"audioPath", nullptr}, {"recording", nullptr}}},
      {"append_history", {{"text", "hi"}, {"translated", nullptr}, {"app", "code"}}, nullptr,
       {{"text", "hi"}, {"language", nullptr}, {"style", nullptr}, {"translated", nullptr}, {"app", "code"},
        {"audioPath", nullptr}, {"recording", nullptr}}},
      {"append_history", {{"text", nullptr}},
       "invalid args `text` for command `append_history`: invalid type: null, expected a string"},
      {"append_history", {{"text", "hi"}, {"translated", "yes"}},
       "invalid args `translated` for command `append_history`: invalid type: string \"yes\", expected a boolean"},
      // The first unreadable argument in reading order is the one reported.
      {"save_session", {{"email", 5}},
       "invalid args `accessToken` for command `save_session`: command save_session missing required key accessToken"},
      {"save_session", {{"accessToken", "a"}, {"refreshToken", 7}},
       "invalid args `refreshToken` for command `save_session`: invalid type: integer `7`, expected a string"},
      {"save_session", binary,
       "invalid args `accessToken` for command `save_session`: command save_session expected a value for key "
       "accessToken but the IPC call used a bytes payload"},
      {"start_recording", binary,
       "invalid args `deviceIndex` for command `start_recording`: command start_recording expected a value for key "
       "deviceIndex but the IPC call used a bytes payload"},
      {"get_history", binary, nullptr, json::object()},
      {"get_history", nullptr, nullptr, json::object()},
      {"get_history", {{"anything", {1, 2}}}, nullptr, json::object()},
      {"set_tray_update_status", {{"status", "up_to_date"}}, nullptr, {{"status", "up_to_date"}}},
      {"set_tray_update_status", {{"status", "up-to-date"}},
       "invalid args `status` for command `set_tray_update_status`: unknown variant `up-to-date`, expected one of "
       "`checking`, `available`, `up_to_date`, `unavailable`, `error`, `downloading`, `ready`"},
      {"resize_main_window", {{"state", "home"}, {"width", 800}, {"height", 600.5}}, nullptr,
       {{"state", "home"}, {"width", 800}, {"height", 600.5}}},
      {"resize_main_window", {{"state", "home"}, {"width", "800"}, {"height", 600}},
       "invalid args `width` for command `resize_main_window`: invalid type: string \"800\", expected f64"},
      {"start_recording", json::object(), nullptr, {{"deviceIndex", nullptr}, {"run", nullptr}}},
      {"start_recording", {{"deviceIndex", nullptr}}, nullptr, {{"deviceIndex", nullptr}, {"run", nullptr}}},
      {"start_recording", {{"deviceIndex", 0}, {"run", "r1"}}, nullptr, {{"deviceIndex", 0}, {"run", "r1"}}},
      {"abort_recording", json::object(), nullptr, {{"run", nullptr}}},
      {"abort_recording", {{"run", 7}},
       "invalid args `run` for command `abort_recording`: invalid type: integer `7`, expected a string"},
      {"start_recording", {{"deviceIndex", -1}},
       "invalid args `deviceIndex` for command `start_recording`: invalid value: integer `-1`, expected u64"},
      {"start_recording", {{"deviceIndex", 1.5}},
       "invalid args `deviceIndex` for command `start_recording`: invalid type: floating point `1.5`, expected u64"},
      {"fetch_calendar_events", {{"maxResults", 4294967295ull}}, nullptr, {{"maxResults", 4294967295ull}}},
      {"fetch_calendar_events", {{"maxResults", 4294967296ull}},
       "invalid args `maxResults` for command `fetch_calendar_events`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"capture_and_analyze_screen", {{"monitorId", 2.0}, {"email", "e"}, {"token", "t"}},
       "invalid args `monitorId` for command `capture_and_analyze_screen`: invalid type: floating point `2.0`, "
       "expected u32"},
      {"transcribe", {{"wavBytes", {0, 255}}, {"email", "e"}, {"token", "t"}}, nullptr,
       {{"wavBytes", {0, 255}}, {"email", "e"}, {"token", "t"}}},
      {"transcribe", {{"wavBytes", {0, 256}}, {"email", "e"}, {"token", "t"}},
       "invalid args `wavBytes` for command `transcribe`: invalid value: integer `256`, expected u8"},
      {"transcribe", {{"wavBytes", nullptr}, {"email", "e"}, {"token", "t"}},
       "invalid args `wavBytes` for command `transcribe`: invalid type: null, expected a sequence"},
      {"stop_and_transcribe", {{"email", "e"}, {"token", "t"}, {"customVocabulary", {"a", 1}}},
       "invalid args `customVocabulary` for command `stop_and_transcribe`: invalid type: integer `1`, expected a "
       "string"},
      {"save_config", {{"config", "x"}},
       "invalid args `config` for command `save_config`: invalid type: string \"x\", expected struct Config"},
      {"save_config", json::object(),
       "invalid args `config` for command `save_config`: command save_config missing required key config"},
      {"save_config", {{"config", json::object()}},
       "invalid args `config` for command `save_config`: missing field `hotkey`"},
      {"extract_speaker_clips", {{"wavPath", "w"}, {"utterances", json::array()}}, nullptr,
       {{"wavPath", "w"}, {"utterances", json::array()}}},
      {"extract_speaker_clips",
       {{"wavPath", "w"}, {"utterances", {{{"speaker", 1}, {"text", "a"}, {"start", 0}, {"end", 1.5}, {"x", 1}}}}},
       nullptr,
       {{"wavPath", "w"}, {"utterances", {{{"speaker", 1}, {"text", "a"}, {"start", 0}, {"end", 1.5}, {"x", 1}}}}}},
      {"extract_speaker_clips", {{"wavPath", "w"}, {"utterances", {{{"speaker", 1}}}}},
       "invalid args `utterances` for command `extract_speaker_clips`: missing field `text`"},
      {"extract_speaker_clips", {{"wavPath", "w"}, {"utterances", {{{"speaker", -1}, {"end", "x"}}}}},
       "invalid args `utterances` for command `extract_speaker_clips`: invalid value: integer `-1`, expected u32"},
      {"extract_speaker_clips", {{"wavPath", "w"}, {"utterances", {5}}},
       "invalid args `utterances` for command `extract_speaker_clips`: invalid type: integer `5`, expected struct "
       "Utterance"},
      {"analyze_interview_session",
       {{"interviewerWavPath", "a"}, {"candidateWavPath", "b"}, {"role", "c"}, {"jobDescription", "d"},
        {"aboutMe", "e"}, {"resume", "f"}, {"mode", "g"}, {"email", "h"}, {"sessionId", "j"}},
       "invalid args `token` for command `analyze_interview_session`: command analyze_interview_session missing "
       "required key token"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " " + r.args.dump());
    // copilot windows pass every rule but main-only ones, so use main unless
    // the command is copilot-only.
    std::string window = bare_commands().find(r.command)->rule == qbk::bridge::window_rule::any_copilot ? "copilot" : "main";
    ::testing::internal::CaptureStderr();
    auto got = call(window, r.command, r.args);
    auto log = ::testing::internal::GetCapturedStderr();
    if (r.error) {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.error, r.error);
    } else {
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(got.value["args"], r.normalised);
    }
    // Holds for both outcomes: a failed read is told to the page and not to the log, and the
    // window chosen above passes its rule without leaving a line.
    EXPECT_EQ(log, "");
  }
}

// Fixes the order of the two checks. The overlay window gets the argument error and the log has no
// `[security]` line, so the call ended before the rule could refuse it.
// TypedHandlersReadTheSettingsRecordOnce repeats this with save_config, where a readable call from
// overlay is refused.
TEST_F(CommandsTest, ArgumentsAreReadBeforeTheWindowRule) {
  register_echo_handlers();
  ::testing::internal::CaptureStderr();
  auto r = call("overlay", "set_stealth_mode", {{"enabled", "on"}});
  auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error,
            "invalid args `enabled` for command `set_stealth_mode`: invalid type: string \"on\", expected a boolean");
  EXPECT_EQ(log, "");
}

// The row checks a settings value with the reader its declaration carries,
// also when the handler behind it takes no record.
TEST_F(CommandsTest, TheSettingsRecordsReaderGivesTheDetail) {
  register_echo_handlers();
  // Starting from a complete default record leaves history_days as the only thing wrong, so the
  // error cannot come from a missing field.
  auto settings = json::parse(qbk::config::write_config_json(qbk::config::default_config()));
  auto bad_settings = settings;
  bad_settings["history_days"] = -1;
  auto bad = call("main", "save_config", {{"config", bad_settings}});
  auto good = call("main", "save_config", {{"config", settings}});
  EXPECT_EQ(bad.error, "invalid args `config` for command `save_config`: invalid value: integer `-1`, expected u32");
  EXPECT_TRUE(good.ok) << good.error;
}

// set_command puts a record reader between dispatcher and handler: the JSON arguments become a
// history_call before the lambda runs. An absent key and an explicit null both arrive as nullopt,
// and an unknown key such as `extra` is dropped.
TEST_F(CommandsTest, TypedHandlersGetTheDecodedRecord) {
  std::vector<history_call> seen;
  std::mutex m;
  qbk::bridge::set_command<history_call>(bare_commands(), 
      "append_history", [&](const qbk::bridge::command_call& c, history_call a) -> qbk::result<json> {
        std::lock_guard lock(m);
        seen.push_back(a);
        return json{{"window", c.window}};
      });
  auto full = call("main", "append_history",
                   {{"text", "hi"}, {"language", "en"}, {"translated", true}, {"audioPath", "/a.wav"}, {"extra", 1}});
  ASSERT_TRUE(full.ok) << full.error;
  auto bare = call("main", "append_history", {{"text", "x"}, {"style", nullptr}});
  ASSERT_TRUE(bare.ok) << bare.error;
  // A number for `text` stops at argument reading, so the handler is not entered and `seen` stays
  // at two entries. The vector can be read below without the mutex, because each call() returned
  // only after its answer, and that follows the handler's push_back.
  auto wrong = call("main", "append_history", {{"text", 3}});
  EXPECT_EQ(wrong.error, "invalid args `text` for command `append_history`: invalid type: integer `3`, expected a string");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "hi");
  EXPECT_EQ(seen[0].language, "en");
  EXPECT_EQ(seen[0].style, std::nullopt);
  EXPECT_EQ(seen[0].translated, true);
  EXPECT_EQ(seen[0].app, std::nullopt);
  EXPECT_EQ(seen[0].audio_path, "/a.wav");
  EXPECT_EQ(seen[1].text, "x");
  EXPECT_EQ(seen[1].style, std::nullopt);

  const auto* row = bare_commands().find("append_history");
  ASSERT_NE(row, nullptr);
  // Without this flag the loop would pass quietly if set_command had noted no record for the
  // command.
  bool noted = false;
  for (const auto& r : bare_commands().argument_records()) {
    if (r.command != "append_history") continue;
    noted = true;
    EXPECT_EQ(r.record, "AppendHistoryArgs");
    EXPECT_EQ(qbk::bridge::argument_record_problem(*row, r), "");
  }
  EXPECT_TRUE(noted);
}

// A deferred handler returns nothing; it gets a responder and may answer later from another
// thread. The first half checks that the decoded record arrives this way, the second that a record
// which cannot be filled from the call becomes an error before the handler is entered.
TEST_F(CommandsTest, TypedDeferredHandlersGetTheDecodedRecordAndAnswerLater) {
  std::mutex m;
  std::vector<std::thread> workers;
  qbk::bridge::set_deferred_command<history_call>(bare_commands(), 
      "append_history", [&](const qbk::bridge::command_call&, history_call a, qbk::bridge::command_responder respond) {
        // Answered from another thread after the handler returned, as window work is.
        std::lock_guard lock(m);
        // Record and responder are moved into the worker because the handler's own parameters die
        // when it returns. The threads are kept in a vector so that they can be joined at the end:
        // destroying a joinable std::thread calls std::terminate.
        workers.emplace_back([a = std::move(a), respond = std::move(respond)] {
          respond(json{{"text", a.text}, {"language", a.language.value_or("none")}});
        });
      });
  auto got = call("main", "append_history", {{"text", "hi"}, {"language", "en"}});
  auto bare = call("main", "append_history", {{"text", "x"}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, (json{{"text", "hi"}, {"language", "en"}}));
  EXPECT_EQ(bare.value, (json{{"text", "x"}, {"language", "none"}}));

  // A record that disagrees with its row fails the call; its handler never runs.
  std::atomic<int> ran{0};
  // Replaces the handler above with one whose record requires `language`. The row leaves that key
  // optional, so {"text": "x"} passes the row and fails in the record; with `language` given, both
  // accept the call and the counter goes to 1.
  qbk::bridge::set_deferred_command<language_call>(bare_commands(), 
      "append_history", [&](const qbk::bridge::command_call&, language_call, qbk::bridge::command_responder respond) {
        ++ran;
        respond(json(nullptr));
      });
  auto refused = call("main", "append_history", {{"text", "x"}});
  EXPECT_TRUE(refused.error.starts_with("invalid args for command `append_history`: ")) << refused.error;
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(call("main", "append_history", {{"text", "x"}, {"language", "en"}}).ok);
  EXPECT_EQ(ran.load(), 1);

  std::lock_guard lock(m);
  for (auto& w : workers) w.join();
}

// A settings record is read once, by the handler's record; the row's reader
// only gives the text of one that does not read, still before the window rule.
TEST_F(CommandsTest, TypedHandlersReadTheSettingsRecordOnce) {
  std::vector<std::string> hotkeys;
  std::mutex m;
  // The handler keeps only the hotkey, the one setting changed to a recognisable value, so the
  // list shows both how often it ran and that the record it got is the one that was sent.
  qbk::bridge::set_command<settings_call>(bare_commands(), 
      "save_config", [&](const qbk::bridge::command_call&, settings_call a) -> qbk::result<json> {
        std::lock_guard lock(m);
        hotkeys.push_back(a.config.hotkey);
        return nullptr;
      });
  auto settings = json::parse(qbk::config::write_config_json(qbk::config::default_config()));
  settings["hotkey"] = "F9";

  auto good = call("main", "save_config", {{"config", settings}});
  EXPECT_TRUE(good.ok) << good.error;

  auto broken = settings;
  broken["history_days"] = "seven";
  const std::string bad_text =
      "invalid args `config` for command `save_config`: invalid type: string \"seven\", expected u32";
  ::testing::internal::CaptureStderr();
  // Three calls separate the steps. The broken record fails with the same text from main and from
  // overlay, so reading comes before the window rule; the good record from overlay is then refused
  // by the rule. Only that last call gets as far as a refusal, hence exactly one `[security]`
  // line.
  auto bad = call("main", "save_config", {{"config", broken}});
  auto refused_window = call("overlay", "save_config", {{"config", broken}});
  auto refused_good = call("overlay", "save_config", {{"config", settings}});
  auto log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(bad.error, bad_text);
  EXPECT_EQ(refused_window.error, bad_text);
  EXPECT_EQ(refused_good.error, refused_text);
  EXPECT_EQ(lines_with(log, "[security]").size(), 1u) << log;
  // One entry for four calls: neither the unreadable records nor the refused window ran the
  // handler.
  EXPECT_EQ(hotkeys, std::vector<std::string>{"F9"});
}

// argument_record_problem returns an empty string when record and row agree, and a text naming the
// mismatch otherwise. Order counts, not just the set of keys: the swapped pair is reported at `key
// 1`, counted from one. The flag in record_key tells whether the record treats the key as
// optional.
TEST_F(CommandsTest, ArgumentRecordsThatDisagreeWithTheirRow) {
  const auto* row = bare_commands().find("rename_meeting");  // meetingId, newTitle: both required text
  ASSERT_NE(row, nullptr);
  using qbk::bridge::record_key;
  struct bad {
    std::vector<record_key> keys;
    std::string problem;
  };
  // A key that is optional in the record but required in the row is reported. The opposite
  // disagreement, required in the record and optional in the row, is covered by
  // UnsoundDeclarationsAreNamed. An extra key is a problem even when it is optional.
  const bad rows[] = {
      {{{"meetingId", false}, {"newTitle", false}}, ""},
      {{{"newTitle", false}, {"meetingId", false}}, "R has `newTitle` where the row has `meetingId` (key 1)"},
      {{{"meetingId", false}}, "R lacks the row's key `newTitle`"},
      {{{"meetingId", false}, {"newTitle", false}, {"extra", true}}, "R has key `extra` that the row does not list"},
      {{{"meetingId", false}, {"newTitle", true}}, "R: `newTitle` is optional in the record but required in the row"},
  };
  for (const auto& b : rows) {
    EXPECT_EQ(qbk::bridge::argument_record_problem(*row, {"rename_meeting", "R", b.keys}), b.problem) << b.problem;
  }
}

// Checks who may call and what is logged about it, since the two do not go together one to one: a
// call can pass and still leave a `[security]` line. Each case compares the outcome and the whole
// list of such lines, so one line too many fails as well.
TEST_F(CommandsTest, WindowRulesWithTheirLogLines) {
  register_echo_handlers();
  struct row {
    const char* command;
    const char* window;
    bool allowed;
    std::vector<std::string> security_lines;  // tails of the "[security]" lines, in order
  };
  const std::string main_only = "allowed=[\"main\"]";
  // Labels are matched with case, so `Main` is not `main`. A copilot window is `copilot` itself or
  // a label starting with `copilot-`, which lets the bare `copilot-` pass and keeps out `copilotX`
  // and `copilot_2`. The logged list does not tell whether clones pass: it names main and copilot
  // both for load_config, which takes `copilot-2`, and for get_interview_engine, which does not.
  const row rows[] = {
      {"load_config", "main", true, {}},
      {"load_config", "copilot", true, {}},
      {"load_config", "copilot-2", true, {}},
      {"get_interview_answer_language", "copilot-32", true, {}},
      {"load_config", "overlay", false,
       {"[security] blocked command from window='overlay' allowed=[\"main\", \"copilot\"]"}},
      {"get_interview_engine", "copilot-2", false,
       {"[security] blocked command from window='copilot-2' allowed=[\"main\", \"copilot\"]"}},
      {"set_interview_engine", "copilot", true, {}},
      {"get_history", "overlay", false, {"[security] blocked command from window='overlay' " + main_only}},
      {"get_history", "Main", false, {"[security] blocked command from window='Main' " + main_only}},
      {"has_saved_session", "tray_menu", true, {}},
      {"has_saved_session", "copilot", false,
       {"[security] blocked command from window='copilot' allowed=[\"main\", \"tray_menu\"]"}},
      {"hide_oauth_hint_window", "oauth_hint", true, {}},
      {"cancel_oauth_loopback", "oauth_hint", true, {}},
      {"show_oauth_hint_window", "oauth_hint", false,
       {"[security] blocked command from window='oauth_hint' " + main_only}},
      {"get_platform_capabilities", "main", true, {}},
      {"get_platform_capabilities", "copilot", true, {}},
      {"get_platform_capabilities", "overlay", true, {}},
      {"get_platform_capabilities", "oauth_hint", false,
       {"[security] blocked command from window='oauth_hint' allowed=[\"main\", \"copilot\", \"overlay\"]"}},
      {"get_platform_capabilities", "copilot-2", false,
       {"[security] blocked command from window='copilot-2' allowed=[\"main\", \"copilot\", \"overlay\"]"}},
      // main, or any copilot window: a copilot window passes after one line.
      {"transcribe", "main", true, {}},
      {"transcribe", "copilot", true, {"[security] blocked command from window='copilot' " + main_only}},
      {"transcribe", "copilot-3", true, {"[security] blocked command from window='copilot-3' " + main_only}},
      {"ask_copilot", "overlay", false,
       {"[security] blocked command from window='overlay' " + main_only,
        "[security] blocked copilot-scoped command from window='overlay'"}},
      {"hide_copilot_window", "copilot-9", true, {"[security] blocked command from window='copilot-9' " + main_only}},
      {"force_interview_answer", "oauth_hint", false,
       {"[security] blocked command from window='oauth_hint' " + main_only,
        "[security] blocked copilot-scoped command from window='oauth_hint'"}},
      // any copilot window
      {"list_monitors", "copilot", true, {}},
      {"list_monitors", "copilot-", true, {}},
      {"list_monitors", "copilot-anything", true, {}},
      {"list_monitors", "Copilot", false, {"[security] blocked copilot-scoped command from window='Copilot'"}},
      {"list_monitors", "copilotX", false, {"[security] blocked copilot-scoped command from window='copilotX'"}},
      {"list_monitors", "copilot_2", false, {"[security] blocked copilot-scoped command from window='copilot_2'"}},
      {"generate_meeting_answer", "main", false, {"[security] blocked copilot-scoped command from window='main'"}},
      {"spawn_copilot_clone", "copilot-2", true, {}},
      {"close_copilot_clone", "", false, {"[security] blocked copilot-scoped command from window=''"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.command) + " from '" + r.window + "'");
    ::testing::internal::CaptureStderr();
    // The sample arguments have to read, since an unreadable one is answered before the rule is
    // applied and would hide the result under test.
    auto got = call(r.window, r.command, sample_args(*bare_commands().find(r.command)));
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.ok, r.allowed) << got.error;
    if (r.allowed) EXPECT_EQ(got.value["window"], r.window);
    else EXPECT_EQ(got.error, refused_text);
    auto lines = lines_with(log, "[security]");
    // Fatal, as the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), r.security_lines.size()) << log;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(ends_with(lines[i], r.security_lines[i])) << lines[i];
  }
}

// Runs the whole table with three labels: main, a copilot clone and an unknown one. The expected
// result is worked out from the row's rule, so a new row is covered without an entry here, while a
// new rule has to be added to clone_ok if clones may use it.
TEST_F(CommandsTest, EveryRowAppliesItsRule) {
  register_echo_handlers();
  using enum qbk::bridge::window_rule;
  for (const auto& row : bare_commands().table()) {
    SCOPED_TRACE(std::string(row.name));
    auto args = sample_args(row);
    auto from_main = call("main", row.name, args);
    auto from_clone = call("copilot-7", row.name, args);
    auto from_stranger = call("stranger", row.name, args);
    bool main_ok = row.rule != any_copilot;
    // `copilot-7` is a clone, not the `copilot` window itself. A rule that admits `copilot` but no
    // clones is not listed and has to refuse it.
    bool clone_ok = row.rule == any_copilot || row.rule == main_or_any_copilot || row.rule == main_all_copilots ||
                    row.rule == main_all_copilots_overlay || row.rule == every_window;
    // ran() is used in place of `ok` because some rows answer a refusal with a successful plain
    // value; only the echoed object proves that the handler was reached.
    EXPECT_EQ(ran(from_main), main_ok) << from_main.error;
    EXPECT_EQ(ran(from_clone), clone_ok) << from_clone.error;
    EXPECT_FALSE(ran(from_stranger));
    // Rows with another on_refusal setting answer differently, so the text is compared only where
    // the row answers with a failure.
    if (row.on_refusal == qbk::bridge::refusal_answer::failure) {
      EXPECT_EQ(from_stranger.error, refused_text);
    }
  }
}

// For some rows a refusal is not an error: the page gets a fixed value such as false, null, an
// empty array or an empty object. The echo handler would have answered with an object holding
// `window`, so these values also show that it did not run. The `[security]` line is still written
// once.
TEST_F(CommandsTest, RefusedWindowsGetTheRowsValue) {
  register_echo_handlers();
  struct row {
    const char* command;
    json args;
    const char* window;
    json value;
  };
  const row rows[] = {
      {"is_meeting_capturing_cmd", json::object(), "overlay", false},
      {"check_hotkey_conflict", {{"key", "Ctrl+C"}}, "overlay", nullptr},
      {"notify_overlay", {{"state", "done"}}, "copilot", nullptr},
      {"get_gryft_history", json::object(), "copilot", json::array()},
      {"compute_gryft_snapshot", json::object(), "copilot-2", json::object()},
      {"frontend_log", {{"message", "hi"}}, "overlay", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    ::testing::internal::CaptureStderr();
    auto got = call(r.window, r.command, r.args);
    auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value, r.value);
    EXPECT_EQ(lines_with(log, "[security] blocked command from window='" + std::string(r.window) + "'").size(), 1u)
        << log;
  }
}

// start_interview_assist writes a line of its own before the window rule and another after a
// denial, with the guard's line in between. The email sent here contains a line break followed by
// a `[security]` tag, to check how caller text is written.
TEST_F(CommandsTest, InterviewStartLogsTheCallAndTheDenial) {
  register_echo_handlers();
  ::testing::internal::CaptureStderr();
  auto got = call("overlay", "start_interview_assist",
                  {{"jobDescription", "j"}, {"email", "a@b.c\r\n[security] forged"}, {"sessionId", "s"}});
  auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.error, refused_text);
  auto called = lines_with(log, "[interview] start_interview_assist called, email=");
  ASSERT_EQ(called.size(), 1u) << log;
  // The line break must come out as visible backslash sequences, which keeps the caller's text on
  // one log line. Written raw, `[security] forged` would begin a line of its own and read like an
  // entry of the guard.
  EXPECT_TRUE(ends_with(called[0], "email=a@b.c\\r\\n[security] forged")) << called[0];
  EXPECT_EQ(lines_with(log, "] [security] forged").size(), 0u);
  auto denied = lines_with(log, "[interview] window access denied: ");
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_TRUE(ends_with(denied[0], std::string("[interview] window access denied: ") + refused_text));
  // The order: the call line, the guard's line, the denial.
  EXPECT_LT(log.find("start_interview_assist called"), log.find("[security] blocked command"));
  EXPECT_LT(log.find("[security] blocked command"), log.find("window access denied"));
}

TEST_F(CommandsTest, RowsWithoutHandlersAreNotAvailable) {
  // No handler registered: every row still reads its arguments and applies
  // its rule, then says so instead of pretending to work.
  for (const auto& row : bare_commands().table()) {
    // The window is picked to satisfy the row's rule, so the absent handler is the only thing left
    // to stop the call.
    std::string window = row.rule == qbk::bridge::window_rule::any_copilot ? "copilot" : "main";
    auto got = call(window, row.name, sample_args(row));
    EXPECT_FALSE(got.ok) << row.name;
    EXPECT_EQ(got.error, "Not available in this build yet.") << row.name;
  }
  // This call and the overlay one below also lack a handler, so their errors show the order:
  // arguments, then the window rule, then whether there is a handler.
  auto bad_args = call("main", "set_stealth_mode", json::object());
  EXPECT_EQ(bad_args.error,
            "invalid args `enabled` for command `set_stealth_mode`: command set_stealth_mode missing required key enabled");
  EXPECT_EQ(call("overlay", "get_history").error, refused_text);
}

// Covers the ways a handler can fail. A returned failure passes its text to the page unchanged. An
// exception becomes a generic text, but in the two blocking rows used here the row's own text
// precedes the message, as in `Microphone startup task failed: no device`. An exception leaving a
// thread function would end the process, so each has to be caught.
TEST_F(CommandsTest, HandlerFailuresAndExceptionsBecomeAnswers) {
  bare_commands().set_handler("get_hotkey", [](const qbk::bridge::command_call&) -> qbk::result<json> {
    return qbk::fail("hotkey", "Hotkey is not registered");
  });
  bare_commands().set_handler("get_stealth_mode", [](const qbk::bridge::command_call&) -> qbk::result<json> {
    throw std::runtime_error("boom");
  });
  bare_commands().set_handler("abort_recording", [](const qbk::bridge::command_call&) -> qbk::result<json> {
    // An int is not a std::exception, so there is no what() to read, and a catch clause for
    // std::exception alone would let it through.
    throw 42;
  });
  bare_commands().set_handler("paste_text", [](const qbk::bridge::command_call&) -> qbk::result<json> {
    throw std::runtime_error("clipboard gone");
  });
  bare_commands().set_handler("start_recording", [](const qbk::bridge::command_call&) -> qbk::result<json> {
    throw std::runtime_error("no device");
  });
  bare_commands().set_handler("save_session", [](const qbk::bridge::command_call& c) -> qbk::result<json> {
    // The message contains the token from the call. This row and `transcribe` are both marked
    // carries_token, and the log is searched for the two token values below.
    throw std::runtime_error("bad token " + c.args["accessToken"].get<std::string>());
  });
  bare_commands().set_handler("transcribe", [](const qbk::bridge::command_call& c) -> qbk::result<json> {
    throw std::runtime_error("bad token " + c.args["token"].get<std::string>());
  });

  ::testing::internal::CaptureStderr();
  auto failed = call("main", "get_hotkey");
  auto thrown = call("main", "get_stealth_mode");
  auto thrown_other = call("main", "abort_recording");
  auto paste = call("main", "paste_text", {{"text", "hello"}});
  auto record = call("main", "start_recording");
  auto session = call("main", "save_session", {{"accessToken", "tok-AAA"}, {"refreshToken", "r"}, {"email", "e"}});
  auto upload = call("copilot", "transcribe", {{"wavBytes", json::array()}, {"email", "e"}, {"token", "tok-BBB"}});
  auto log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(failed.error, "Hotkey is not registered");
  EXPECT_EQ(thrown.error, "Something went wrong. Please try again.");
  EXPECT_EQ(thrown_other.error, "Something went wrong. Please try again.");
  EXPECT_EQ(paste.error, "Task join error: clipboard gone");
  EXPECT_EQ(record.error, "Microphone startup task failed: no device");
  EXPECT_EQ(session.error, "Something went wrong. Please try again.");
  EXPECT_EQ(upload.error, "Something went wrong. Please try again.");
  EXPECT_EQ(lines_with(log, "[paste] task join error: clipboard gone").size(), 1u) << log;
  EXPECT_EQ(lines_with(log, "get_stealth_mode failed unexpectedly: boom").size(), 1u) << log;
  EXPECT_EQ(log.find("tok-AAA"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-BBB"), std::string::npos) << log;

  // The command thread lives on.
  bare_commands().set_handler("get_stealth_mode",
                                     [](const qbk::bridge::command_call&) -> qbk::result<json> { return true; });
  // get_stealth_mode threw before, so a normal answer from it shows that the exception neither
  // ended the command thread nor left the row unusable.
  auto again = call("main", "get_stealth_mode");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value, true);
}

// Parks two responders unanswered, lets an immediate command pass, then settles the two in
// different ways: one by an answer, the other by being destroyed. A page would wait forever for a
// call that nobody answers, so dropping the responder has to produce an answer too.
TEST_F(CommandsTest, DeferredHandlersAnswerWhenTheirWorkEndsWithoutHoldingTheCommandThread) {
  // The work finishes on another thread (the ui thread in the app), after the
  // handler returned; meanwhile the next immediate command runs.
  std::mutex m;
  std::vector<qbk::bridge::command_responder> parked;
  // Moving the responder into `parked` keeps it alive after the handler returns. If it went out of
  // scope here, the call would be answered at once with the closing text.
  auto park = [&](const qbk::bridge::command_call&, qbk::bridge::command_responder respond) {
    std::lock_guard lock(m);
    parked.push_back(std::move(respond));
  };
  bare_commands().set_deferred_handler("resize_main_window", park);
  bare_commands().set_deferred_handler("show_oauth_hint_window", park);
  bare_commands().set_deferred_handler("hide_oauth_hint_window",
                                              [](const qbk::bridge::command_call&, qbk::bridge::command_responder) {
                                                throw std::runtime_error("window system gone");
                                              });
  bare_commands().set_handler("get_hotkey",
                                     [](const qbk::bridge::command_call&) -> qbk::result<json> { return json("F8"); });

  // Shared ownership, because a callback can still be held by a responder after a failed assertion
  // has ended the test early.
  auto answers = std::make_shared<std::vector<command_reply>>();
  auto answers_mutex = std::make_shared<std::mutex>();
  auto collect = [answers, answers_mutex](command_reply r) {
    std::lock_guard lock(*answers_mutex);
    answers->push_back(std::move(r));
  };
  // Width 0 reads fine as a number, so the call gets as far as the handler. The size is turned
  // down later, by the failure that the other thread hands to the responder.
  bare_commands().dispatch("main", "resize_main_window", {{"state", "s"}, {"width", 0}, {"height", 600}}, collect);
  bare_commands().dispatch("main", "show_oauth_hint_window", json::object(), collect);
  EXPECT_EQ(call("main", "get_hotkey").value, "F8");  // not held up by the two above
  {
    // Immediate commands run in arrival order, so the F8 above means that both earlier handlers
    // have returned and their responders are in `parked`. Neither page may have an answer yet.
    std::lock_guard lock(*answers_mutex);
    EXPECT_TRUE(answers->empty());
  }
  std::vector<qbk::bridge::command_responder> work;
  {
    std::lock_guard lock(m);
    // Taking the responders out under the lock leaves `parked` empty, and the answering and
    // dropping below happen without holding it.
    work.swap(parked);
  }
  ASSERT_EQ(work.size(), 2u);
  std::thread elsewhere([&] {
    work[0](qbk::fail("shell", "set_min_size failed: invalid size 0x600"));
    work[0](json(nullptr));  // a second answer is ignored
  });
  // Joined before the second responder is dropped, which fixes the order of the two answers
  // checked below.
  elsewhere.join();
  work[1] = nullptr;  // dropped unanswered: the ui loop ended first
  {
    std::lock_guard lock(*answers_mutex);
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_EQ((*answers)[0].error, "set_min_size failed: invalid size 0x600");
    EXPECT_EQ((*answers)[1].error, "Quillbrook is closing.");
  }
  // A deferred handler that throws is answered like any other, and the
  // window rule still comes first.
  EXPECT_EQ(call("main", "hide_oauth_hint_window").error, "Something went wrong. Please try again.");
  EXPECT_EQ(call("overlay", "show_oauth_hint_window").error, refused_text);
}

// Sends 300 calls from one thread and lets the handler itself record what happens: `order` holds
// the sequence of runs, `inside` counts handlers running at the same moment, and `threads`
// collects who ran them. Two command names are mixed so that a separate queue per name could show
// up as a wrong order.
TEST_F(CommandsTest, ImmediateCommandsRunOneAtATimeInArrivalOrderOffTheCallersThread) {
  std::mutex m;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto handler = [&](const qbk::bridge::command_call& c) -> qbk::result<json> {
    // fetch_add returns the earlier value, so anything but 0 means that another handler is between
    // this line and the fetch_sub.
    if (inside.fetch_add(1) != 0) overlapped = true;
    // Time inside the handler, so that a second one running at once would overlap it.
    std::this_thread::sleep_for(50us);
    {
      std::lock_guard lock(m);
      // The two commands carry the number under different keys, `key` for set_hotkey and `state`
      // for notify_overlay. Both arguments are text, so the number travels as a string.
      order.push_back(std::stoi(c.args.at(c.name == "set_hotkey" ? "key" : "state").get<std::string>()));
      threads.insert(std::this_thread::get_id());
    }
    inside.fetch_sub(1);
    return nullptr;
  };
  bare_commands().set_handler("set_hotkey", handler);
  bare_commands().set_handler("notify_overlay", handler);

  constexpr int n = 300;
  std::vector<std::future<command_reply>> answers;
  for (int i = 0; i < n; ++i) {
    auto p = std::make_shared<std::promise<command_reply>>();
    answers.push_back(p->get_future());
    // Two different commands interleaved: order is by arrival, not by name.
    if (i % 2) bare_commands().dispatch("main", "set_hotkey", {{"key", std::to_string(i)}},
                                          [p](command_reply r) { p->set_value(std::move(r)); });
    else bare_commands().dispatch("main", "notify_overlay", {{"state", std::to_string(i)}},
                                    [p](command_reply r) { p->set_value(std::move(r)); });
  }
  // After the last answer no handler writes any more, so `order` and `threads` can be read below
  // without the mutex.
  for (auto& f : answers) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  std::vector<int> want(n);
  for (int i = 0; i < n; ++i) want[i] = i;
  // Even numbers went to notify_overlay and odd ones to set_hotkey, so the sequence 0, 1, 2 up to
  // 299 requires both commands to keep one common order.
  EXPECT_EQ(order, want);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// Blocks handlers of three task kinds and checks that immediate commands still get through.
// `waiting` counts the handlers that have been entered: if a pool ran its tasks one after another,
// the second connect_calendar would not start before the release and the count would stop at 3.
TEST_F(CommandsTest, TasksNeitherBlockImmediateCommandsNorEachOther) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  auto blocker = [&](const qbk::bridge::command_call&) -> qbk::result<json> {
    waiting.fetch_add(1);
    released.wait();
    return json("done");
  };
  bare_commands().set_handler("connect_calendar", blocker);   // task
  bare_commands().set_handler("start_oauth_loopback", blocker);  // task
  bare_commands().set_handler("send_undo_keystroke", blocker);   // blocking pool
  bare_commands().set_handler("get_hotkey",
                                     [](const qbk::bridge::command_call&) -> qbk::result<json> { return json("F8"); });

  std::vector<std::future<command_reply>> pending;
  // connect_calendar is listed twice to show that a command does not queue behind another call of
  // its own.
  for (const char* name : {"connect_calendar", "connect_calendar", "start_oauth_loopback", "send_undo_keystroke"}) {
    auto p = std::make_shared<std::promise<command_reply>>();
    pending.push_back(p->get_future());
    auto before = std::chrono::steady_clock::now();
    bare_commands().dispatch("main", name, json::object(), [p](command_reply r) { p->set_value(std::move(r)); });
    // dispatch_command hands the call over and returns; it never waits for it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  }
  // All four wait at the same time: none queues behind another.
  EXPECT_TRUE(qbk::test::wait_until([&] { return waiting.load() >= 4; }, 5s));
  EXPECT_EQ(waiting.load(), 4);

  auto quick = call("main", "get_hotkey");
  EXPECT_TRUE(quick.ok);
  EXPECT_EQ(quick.value, "F8");
  // A wait of zero only asks for the state. All four must still be open here, or the quick answer
  // above would prove nothing about running beside them.
  for (auto& f : pending) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);

  release.set_value();
  // The handlers refer to this test's locals, so their answers are awaited before the function
  // returns and those locals go away.
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get().value, "done");
  }
}

// Follows two calls through a shut-down: one inside its handler, one waiting behind it. The
// running one may finish and gives its own answer, the waiting one gets the closing text without
// being run, and later calls get that same text until reopen.
TEST_F(CommandsTest, ShutdownAnswersQueuedCallsAndRefusesNewOnes) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  bare_commands().set_handler("get_hotkey", [&](const qbk::bridge::command_call&) -> qbk::result<json> {
    // A promise can be set only once, so a second run of this handler would throw here. The queued
    // call therefore has to be answered without entering it.
    entered.set_value();
    released.wait();
    return json("F8");
  });
  auto running = std::make_shared<std::promise<command_reply>>();
  auto queued = std::make_shared<std::promise<command_reply>>();
  auto running_f = running->get_future();
  auto queued_f = queued->get_future();
  bare_commands().dispatch("main", "get_hotkey", json::object(),
                             [running](command_reply r) { running->set_value(std::move(r)); });
  // Waits until the first call is inside its handler. Only then is the second sure to queue behind
  // it, as immediate commands run one at a time.
  entered.get_future().wait();
  bare_commands().dispatch("main", "get_hotkey", json::object(),
                             [queued](command_reply r) { queued->set_value(std::move(r)); });

  // The running call ends only once the shut-down waits for it.
  const int closer = qbk::test::this_thread_id();
  std::jthread releaser([&] {
    (void)qbk::test::wait_until([&] { return qbk::test::thread_asleep(closer); }, 5s, 1ms);
    release.set_value();
  });
  auto still_running = bare_commands().shut_down(5s);
  releaser.join();

  // 0 means that nothing was left running when shut_down returned. Both calls must have their
  // answers by then, which the waits of zero seconds below check.
  EXPECT_EQ(still_running, 0u);
  ASSERT_EQ(running_f.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(running_f.get().value, "F8");
  ASSERT_EQ(queued_f.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(queued_f.get().error, "Quillbrook is closing.");
  auto after = call("main", "get_hotkey");
  EXPECT_EQ(after.error, "Quillbrook is closing.");

  bare_commands().reopen();
  // The new handler answers F9 where the earlier one gave F8, so the check below also shows that
  // the replacement took effect after the reopening.
  bare_commands().set_handler("get_hotkey",
                                     [](const qbk::bridge::command_call&) -> qbk::result<json> { return json("F9"); });
  EXPECT_EQ(call("main", "get_hotkey").value, "F9");
}

// The opposite case: a handler that outlasts the grace period. shut_down has to return anyway,
// report one command still running and log it, and leave the worker to finish by itself.
TEST_F(CommandsTest, ShutdownDoesNotWaitPastItsGraceForAStuckCommand) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // connect_calendar is a network task, so the stuck handler sits in a pool and not on the thread
  // of the immediate commands.
  bare_commands().set_handler("connect_calendar", [&](const qbk::bridge::command_call&) -> qbk::result<json> {
    entered.set_value();
    released.wait();
    return nullptr;
  });
  auto answered = std::make_shared<std::promise<command_reply>>();
  auto answered_f = answered->get_future();
  bare_commands().dispatch("main", "connect_calendar", json::object(),
                             [answered](command_reply r) { answered->set_value(std::move(r)); });
  entered.get_future().wait();

  auto before = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  auto still_running = bare_commands().shut_down(100ms);
  auto log = ::testing::internal::GetCapturedStderr();
  // The grace is 100 ms. The 3 s limit leaves room for a slow machine, yet a shut-down that waited
  // for the handler would not return at all, since the release comes further down.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_EQ(still_running, 1u);
  EXPECT_EQ(lines_with(log, "[commands] 1 command(s) still running at shutdown").size(), 1u) << log;

  // The let-go worker still answers its page when its work ends.
  release.set_value();
  // This wait also keeps the two promises the handler refers to alive until it is done with them,
  // as the answer comes after its last use of either.
  ASSERT_EQ(answered_f.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answered_f.get().ok);
  bare_commands().reopen();
}

}  // namespace
