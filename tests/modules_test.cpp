// Commands of several modules, reached through the one list of modules and dispatch_command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/commands.hpp"
#include "bridge/command_table.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/typed_commands.hpp"
#include "app/modules.hpp"
#include "interview/session.hpp"
#include "meeting/records.hpp"
#include "transcription/transcription.hpp"
#include "support/app_owners.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

using qbk::test::call;

class ModulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = new qbk::test::scoped_data_home;
    // The program's owners, for the rest of the test program (the handlers keep them).
    qbk::app::register_modules(qbk::test::process_owners());
  }
  static void TearDownTestSuite() {
    // Open again for whatever runs next in this program (a repeated run).
    qbk::test::commands().shut_down(2s);
    qbk::test::commands().reopen();
    delete home;
    home = nullptr;
  }
  static inline qbk::test::scoped_data_home* home = nullptr;
};

TEST_F(ModulesTest, PlatformCapabilitiesAreTheSameForEveryAllowedWindow) {
  const json want = {{"os", "linux"},
                     {"system_audio", true},
                     {"stealth_mode", true},
                     {"default_dictation_hotkey", "F8"},
                     {"answer_hotkey", "Alt+H"},
                     {"capture_exclusion", false}};
  for (const char* window : {"main", "copilot", "overlay"}) {
    auto r = call(window, "get_platform_capabilities");
    ASSERT_TRUE(r.ok) << window << ": " << r.error;
    EXPECT_EQ(r.value, want) << window;
  }
  for (const char* window : {"oauth_hint", "copilot-2"}) {
    auto r = call(window, "get_platform_capabilities");
    EXPECT_EQ(r.error, "This action is not available from this window.") << window;
  }
}

TEST_F(ModulesTest, CalendarIsNotConnectedWithoutAStoredRefreshToken) {
  auto status = call("main", "calendar_connection_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value, (json{{"connected", false}}));
  auto retry = call("main", "retry_credential_storage");
  ASSERT_TRUE(retry.ok) << retry.error;
  EXPECT_TRUE(retry.value.is_null());
}

}  // namespace

// A handler that takes its arguments as a record names the row's keys, in
// the row's order, with the row's optionality.
TEST_F(ModulesTest, EveryArgumentRecordMatchesItsRow) {
  const auto records = qbk::test::commands().argument_records();
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    const auto* row = qbk::test::commands().find(r.command);
    ASSERT_NE(row, nullptr) << r.command;
    EXPECT_EQ(qbk::bridge::argument_record_problem(*row, r), "") << r.command;
  }
}

// The modules' declarations assemble into one table: no name twice, a
// handler behind each, and each row's arguments those of its record.
TEST_F(ModulesTest, EveryDeclarationIsSound) {
  EXPECT_EQ(qbk::test::commands().declaration_problems(), std::vector<std::string>{});
}

// A handler's answer is what its row declares: it reads as the declared
// result type and writes back the same (the page typings are written from
// that type). The commands here answer from the test's own empty folders.
TEST_F(ModulesTest, AnswersMatchTheirDeclaredResult) {
  struct row {
    const char* window;
    const char* command;
  };
  const row rows[] = {
      {"main", "get_history"},           {"main", "get_capture_activity"}, {"main", "is_meeting_capturing_cmd"},
      {"main", "get_interview_engine"},  {"copilot", "get_interview_answer_mode"},
      {"copilot", "get_interview_answer_language"}, {"main", "get_interview_profile"},
      {"main", "get_stealth_mode"},      {"main", "load_startup_preferences"}, {"main", "calendar_connection_status"},
      {"overlay", "get_platform_capabilities"}, {"main", "get_meetings"},
      {"main", "get_permission_status"}, {"main", "compute_gryft_snapshot"}, {"main", "get_gryft_history"},
  };
  // A history entry leaves out what it does not have (`language?: string`).
  auto appended = call("main", "append_history", {{"text", "hi"}, {"language", "en"}});
  ASSERT_TRUE(appended.ok) << appended.error;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    const auto* declared = qbk::test::commands().find(r.command);
    ASSERT_NE(declared, nullptr);
    ASSERT_TRUE(declared->result_check) << "no declared result";
    auto got = call(r.window, r.command);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(declared->result_check(got.value), std::nullopt) << got.value.dump();
  }
}

// The dictation's answer leaves `audio_path` out when the recording was not
// kept, and `recording` once nothing waits to be saved; its typing says so
// and every answer reads.
TEST_F(ModulesTest, TranscriptionAnswersMatchTheirDeclaredResult) {
  using qbk::transcription::transcription_result;
  const transcription_result answers[] = {
      {"hi", std::nullopt, std::nullopt, std::nullopt}, {"hi", "en", "/tmp/a.wav", std::nullopt}, {"hi", "en", std::nullopt, "x.wav"}};
  for (const char* name : {"stop_and_transcribe", "transcribe"}) {
    const auto* row = qbk::test::commands().find(name);
    ASSERT_NE(row, nullptr) << name;
    ASSERT_TRUE(row->result_check) << name;
    EXPECT_EQ(row->result_ts, "{ text: string; language: string | null; audio_path?: string; recording?: string }")
        << name;
    for (const auto& a : answers) {
      const auto answer = qbk::transcription::write_transcription_result(a);
      EXPECT_EQ(row->result_check(answer), std::nullopt) << name << " " << answer.dump();
    }
  }
}

// A saved meeting leaves out the keys of a recording still to transcribe
// when it is transcribed, and its language list may be null: the library's,
// the meeting's and the transcription's answers read as declared either way.
TEST_F(ModulesTest, MeetingAnswersMatchTheirDeclaredResult) {
  using qbk::meeting::meeting_index_entry;
  using qbk::meeting::meeting_summary;
  meeting_summary transcribed;
  transcribed.meeting_id = "m1";
  transcribed.title = "Standup";
  transcribed.transcript = "hi";
  transcribed.utterances = {{0, "hi", 0.0, 1.5}};
  transcribed.speaker_names = {{"0", "Ana"}};
  transcribed.duration_secs = 12;
  transcribed.language.value = std::vector<std::string>{"en", "de"};
  meeting_summary pending = transcribed;
  pending.summary_error = "no summary";
  pending.language.value.reset();
  pending.transcription_status = "not_transcribed";
  pending.transcription_error = "Service unavailable";
  pending.candidate_wav_path = "/m/m1.mic.wav";
  for (const char* name : {"get_meeting", "transcribe_meeting"}) {
    const auto* row = qbk::test::commands().find(name);
    ASSERT_NE(row, nullptr) << name;
    ASSERT_TRUE(row->result_check) << name;
    for (const auto& m : {transcribed, pending}) {
      const auto answer = qbk::common::to_json_value(m);
      EXPECT_EQ(row->result_check(answer), std::nullopt) << name << " " << answer.dump();
    }
  }
  const auto* list = qbk::test::commands().find("get_meetings");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->result_check);
  meeting_index_entry entry;
  entry.meeting_id = "m1";
  entry.title = "Standup";
  entry.speaker_count = 1;
  meeting_index_entry unfinished = entry;
  unfinished.transcription_status = "not_transcribed";
  unfinished.transcription_error = std::nullopt;
  unfinished.language.value = std::vector<std::string>{"en"};
  const auto answer = qbk::common::to_json_value(std::vector<meeting_index_entry>{entry, unfinished});
  EXPECT_EQ(list->result_check(answer), std::nullopt) << answer.dump();
}

// The update check's answer: null (nothing newer), the reason this build
// cannot update, or an offer whose date and notes are null when the release
// has none; a key the answer has not got is left out, a null one is kept.
TEST_F(ModulesTest, UpdateCheckAnswersMatchTheirDeclaredResult) {
  const auto* row = qbk::test::commands().find("plugin:updater|check");
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->result_check);
  EXPECT_EQ(row->result_ts,
            "{ available: boolean; unavailable?: string; current_version?: string; version?: string; "
            "date?: string | null; body?: string | null } | null");
  const json answers[] = {
      nullptr,
      {{"available", false}, {"unavailable", "This build has no update signing key, so it cannot install updates."}},
      {{"available", true}, {"current_version", "2.7.1"}, {"version", "2.8.0"}, {"date", nullptr}, {"body", nullptr}},
      {{"available", true}, {"current_version", "2.7.1"}, {"version", "2.8.0"}, {"date", "2024-05-01T00:00:00Z"},
       {"body", "Faster"}},
  };
  for (const auto& a : answers) EXPECT_EQ(row->result_check(a), std::nullopt) << a.dump();
}

// The interview's stop answers null for what it did not record.
TEST_F(ModulesTest, InterviewStopAnswersMatchTheirDeclaredResult) {
  using qbk::interview::interview_stop_result;
  const auto* row = qbk::test::commands().find("stop_interview_assist");
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->result_check);
  for (const auto& r : {interview_stop_result{"s1", std::nullopt, std::nullopt}, interview_stop_result{"s2", "/a.wav", 2.5}}) {
    const auto answer = qbk::interview::interview_stop_result_json(r);
    EXPECT_EQ(row->result_check(answer), std::nullopt) << answer.dump();
  }
}

// Every row of the assembled table has its handler; a handler set under a
// name the table does not have (a misspelling) is never reachable.
TEST_F(ModulesTest, EveryRowHasAHandlerAndEveryHandlerARow) {
  using names = std::vector<std::string>;
  EXPECT_EQ(qbk::test::commands().rows_without_handler(), names{});

  qbk::test::commands().set_handler("paste_txet", [](const qbk::bridge::command_call&) {
    return qbk::result<json>(json("reached"));
  });
  const auto reply = call("main", "paste_txet");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "Command paste_txet not found");
  EXPECT_EQ(qbk::test::commands().rows_without_handler(), names{});
}
