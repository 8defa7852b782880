// The settings record's JSON forms: strict reading with exact messages, and
// the two written forms.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"

using namespace qbk::config;

namespace {

// The members of a smallest readable record, without the outer braces so that with_required can
// add more. The text is 162 characters long, and many expected columns below count from it: after
// the opening brace and the joining comma, an extra member begins at column 165. Changing a value
// here to one of another length shifts those columns.
const std::string required8 =
    R"("hotkey":"F8","history_days":7,"last_email":"","onboarding_complete":false,)"
    R"("launch_at_startup":false,"saved_access_token":"","saved_refresh_token":"","history":[])";

// The comma is added only when there is an extra member, since a trailing comma is itself a parse
// error. The extra goes after the required keys, so naming one of those keys again makes a
// duplicate whose later value is the extra one. With no extra the result is 164 characters long.
std::string with_required(const std::string& extra) { return "{" + required8 + (extra.empty() ? "" : "," + extra) + "}"; }

// Binary mode keeps the bytes as they are, so golden files compare exactly, line ends included. A
// file that cannot be opened gives an empty string, which then shows up as a mismatch in the
// comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A record that sets every key away from its default, with texts that need escaping.
Config sample_config() {
  Config c;
  c.hotkey = "Ctrl+Shift+Space";
  // The largest u32; one more is refused by the reader, as the failure table shows with
  // 4294967296.
  c.history_days = 4294967295u;
  c.last_email = "ana@example.org";
  c.onboarding_complete = true;
  c.launch_at_startup = true;
  c.saved_access_token = "access \"quoted\" \\ token";
  c.saved_refresh_token = "refresh\ttab";
  // This entry mixes a newline, a raw control byte, DEL and a non-ASCII letter in one text, and
  // its first optional text is empty but present. Reading back must keep that apart from an absent
  // one.
  HistoryEntry full{"2026-12-14T14:20:31.123456700+00:00", "2:20 PM, Dec 14", "line one\nline two\x01\x7f é",
                    "", "professional", true, "Editor", "/tmp/a.wav", "Could not connect \"quoted\""};
  // The other extreme: an empty text, which is required and so must still be written, and all six
  // optional members absent.
  HistoryEntry bare{"2026-12-14T08:00:00+00:00", "9:00 AM, Dec 14", "", std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt};
  c.history = {full, bare};
  c.dictation_style = "spoken";
  c.translate_to_en = true;
  c.processing_enabled = true;
  c.interview_profile = {"about", "resume\r\n"};
  c.copilot_layout = "side";
  c.interview_answer_mode = "project";
  c.interview_answer_language = "es";
  c.interview_engine = "current";
  // An empty role is a value of its own, different from the null written for the default. The
  // empty module list on the next line likewise must not be refilled with the three default
  // modules when it is read back.
  c.onboarding_prefs.role = "";
  c.onboarding_prefs.enabled_modules = {};
  c.onboarding_prefs.pravoss_agent = std::nullopt;
  c.onboarding_skipped = true;
  c.google_calendar_access_token = "g-access";
  c.google_calendar_refresh_token = "g-refresh";
  // The smallest i64, written as a subtraction because 9223372036854775808 does not fit in a long
  // long literal before the minus sign is applied.
  c.google_calendar_expires_at = -9223372036854775807LL - 1;
  c.custom_vocabulary = {"Quillbrook", "nolt"};
  c.voice_commands_enabled = true;
  c.keep_audio = true;
  // Zero is a real setting here and must not turn into the default of 7 on the way through a file.
  c.audio_retention_days = 0;
  c.last_job_description = "SWE";
  c.last_company = "Acme";
  c.last_project = "Q";
  c.stealth_mode = true;
  return c;
}

}  // namespace

// ---- Reading from text: failures with their exact messages -----------------

TEST(ConfigText, FailuresCarryTheExactMessageAndPosition) {
  // Each row is one input with the whole message it must give. The name only labels a failing row.
  struct row {
    std::string name, text, message;
  };
  // The three bytes of a UTF-8 byte-order mark. The reader does not skip them, so even a valid
  // record behind them fails at column 1.
  const std::string bom = "\xEF\xBB\xBF";
  // Columns start at 1. A bad value is reported at its last character: 7.0 in the u32 row fills
  // columns 17 to 19, so the error says 19. A missing field is reported at the closing brace of
  // the record that lacks it, also for nested records. In the array of 30, column 161 is the extra
  // element itself. In the deep nesting row the brackets start at column 169, so column 295 is the
  // 127th of them, or level 128 with the outer object, and the limit holds even under an unknown
  // key.
  const std::vector<row> rows = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n\t", "EOF while parsing a value at line 2 column 1"},
      {"empty object", "{}", "missing field `hotkey` at line 1 column 2"},
      {"byte-order mark", bom + with_required(""), "expected value at line 1 column 1"},
      {"text after the value", with_required("") + " x", "trailing characters at line 1 column 166"},
      {"second value", with_required("") + "{}", "trailing characters at line 1 column 165"},
      {"history missing", R"({"hotkey":"F8","history_days":7,"last_email":"","onboarding_complete":false,)"
                          R"("launch_at_startup":false,"saved_access_token":"","saved_refresh_token":""})",
       "missing field `history` at line 1 column 151"},
      {"first missing in key order", R"({"hotkey":"F8","history_days":7})", "missing field `last_email` at line 1 column 32"},
      {"key differs in case", R"({"Hotkey":"F8"})", "missing field `hotkey` at line 1 column 15"},
      {"duplicate", R"({"hotkey":"a","hotkey":"b"})", "duplicate field `hotkey` at line 1 column 23"},
      {"duplicate given as null", R"({"history":[{"language":null,"language":"x"}]})",
       "duplicate field `language` at line 1 column 40"},
      {"null for an optional key", with_required(R"("copilot_layout":null)"),
       "invalid type: null, expected a string at line 1 column 185"},
      {"u32 as float", R"({"history_days":7.0})", "invalid type: floating point `7.0`, expected u32 at line 1 column 19"},
      {"u32 negative", R"({"history_days":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {"u32 too large", R"({"history_days":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
      {"u32 as string", R"({"history_days":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 19"},
      {"u32 as bool", R"({"history_days":true})", "invalid type: boolean `true`, expected u32 at line 1 column 20"},
      {"i64 too large", R"({"google_calendar_expires_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
      {"position on a later line", "{\n  \"hotkey\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 13"},
      {"array of 7", R"(["F8",7,"",false,false,"",""])",
       "invalid length 7, expected struct Config with 29 elements at line 1 column 29"},
      {"array of 30", "[\"F8\",7,\"\",false,false,\"\",\"\",[],\"spoken\",false,false,{\"about_me\":\"\",\"resume\":\"\"},"
                      "\"top\",\"manager\",\"en\",\"hybrid\",{},false,\"\",\"\",0,[],false,false,7,\"\",\"\",\"\",false,1]",
       "trailing characters at line 1 column 161"},
      {"string at top level", R"("x")", "invalid type: string \"x\", expected struct Config at line 1 column 3"},
      {"null at top level", "null", "invalid type: null, expected struct Config at line 1 column 4"},
      {"vocabulary with a null element", with_required(R"("custom_vocabulary":["a",null])"),
       "invalid type: null, expected a string at line 1 column 193"},
      {"nolt_tone null", with_required(R"("onboarding_prefs":{"nolt_tone":null})"),
       "invalid type: null, expected a string at line 1 column 200"},
      {"onboarding_prefs null", with_required(R"("onboarding_prefs":null)"),
       "invalid type: null, expected struct OnboardingPrefs at line 1 column 187"},
      {"profile without resume", with_required(R"("interview_profile":{"about_me":"x"})"),
       "missing field `resume` at line 1 column 200"},
      {"entry without time", R"({"history":[{"display_time":"d","text":"t"}]})", "missing field `time` at line 1 column 43"},
      {"entry without display_time and text", R"({"history":[{"time":"t"}]})",
       "missing field `display_time` at line 1 column 24"},
      {"entry as two texts", R"({"history":[["t","d"]]})",
       "invalid length 2, expected struct HistoryEntry with 9 elements at line 1 column 21"},
      {"entry null", R"({"history":[null]})", "invalid type: null, expected struct HistoryEntry at line 1 column 16"},
      {"malformed inside an unknown key", with_required(R"("extra":[1,})"), "expected value at line 1 column 176"},
      {"unterminated", R"({"hotkey":"F8")", "EOF while parsing an object at line 1 column 14"},
      {"invalid escape", R"({"hotkey":"\q"})", "invalid escape at line 1 column 13"},
      {"raw control character", "{\"hotkey\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"invalid UTF-8", "{\"hotkey\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 12"},
      {"lone surrogate", R"({"hotkey":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 17"},
      {"trailing comma", R"({"hotkey":"F8",})", "trailing comma at line 1 column 16"},
      {"leading zero", R"({"history_days":07})", "invalid number at line 1 column 18"},
      {"nesting too deep", with_required("\"x\":" + std::string(200, '[') + std::string(200, ']')),
       "recursion limit exceeded at line 1 column 295"},
  };
  for (const auto& r : rows) {
    auto got = deserialize_config(r.text);
    // This has to stop the test instead of only recording a failure, because the next line reads
    // the error, which exists only when the read failed.
    ASSERT_FALSE(got.has_value()) << r.name;
    EXPECT_EQ(got.error().message, r.message) << r.name;
  }
}

// ---- Reading from text: what is accepted -----------------------------------

TEST(ConfigText, RequiredKeysAloneGiveTheDefaults) {
  auto got = deserialize_config(with_required(""));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // Besides the eight given keys, the other 21 must be filled in, so this ties the reader's
  // fallback values to default_config(). A default changed in one place only fails here.
  EXPECT_EQ(*got, default_config());
  EXPECT_EQ(got->audio_retention_days, 7u);
  EXPECT_EQ(got->onboarding_prefs, default_onboarding_prefs());
}

// The reader checks types and ranges but not meaning: an empty hotkey and an unknown engine name
// pass through as they are. HOTKEY counts as an unknown key because names are compared with their
// case.
TEST(ConfigText, AcceptedForms) {
  // Members in any order, unknown keys skipped, ranges at their limits.
  auto got = deserialize_config(
      R"({"history":[],"stealth_mode":true,"saved_refresh_token":"r","unknown":{"deep":[1,{"a":null}]},)"
      R"("saved_access_token":"a","launch_at_startup":true,"onboarding_complete":true,"last_email":"e",)"
      R"("history_days":4294967295,"hotkey":"","google_calendar_expires_at":-5,"interview_engine":"weird",)"
      R"("HOTKEY":"ignored"})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->history_days, 4294967295u);
  EXPECT_EQ(got->hotkey, "");
  EXPECT_EQ(got->interview_engine, "weird");
  EXPECT_EQ(got->google_calendar_expires_at, -5);
  EXPECT_TRUE(got->stealth_mode);
  EXPECT_NE(write_config_json(*got).find(R"("google_calendar_expires_at":-5,)"), std::string::npos);
  // Unknown keys are not carried along, so reading and writing a record again drops them.
  EXPECT_EQ(write_config_json(*got).find("unknown"), std::string::npos);

  // The array form: values of the keys in key order.
  auto arr = deserialize_config(R"(["F9",3,"e",true,false,"a","r",[["t","d","x"]]])");
  // Eight values are enough because the keys after history have defaults, while the array of 7
  // above fails. The entry inside follows the same rule: its three required texts by position, the
  // optional ones left off.
  ASSERT_TRUE(arr.has_value()) << arr.error().message;
  EXPECT_EQ(arr->hotkey, "F9");
  EXPECT_EQ(arr->history_days, 3u);
  ASSERT_EQ(arr->history.size(), 1u);
  EXPECT_EQ(arr->history[0].text, "x");
  EXPECT_EQ(arr->copilot_layout, "top");
}

// Covers how absent, null and empty differ inside the nested records, first on reading and then in
// the written text.
TEST(ConfigText, NestedRecordRules) {
  auto got = deserialize_config(with_required(
      R"("onboarding_prefs":{"role":"","enabled_modules":[],"x":1},)"
      R"("history":[{"time":"no date","display_time":"d","text":"t","language":null,"style":"spoken","translated":false}])"));
  // with_required already supplies an empty history, so the one in the extra text is the second.
  // Only the start of the message is compared, leaving the position open.
  ASSERT_FALSE(got.has_value());  // history given twice
  EXPECT_EQ(got.error().message.rfind("duplicate field `history`", 0), 0u);

  got = deserialize_config(
      R"({"hotkey":"F8","history_days":7,"last_email":"","onboarding_complete":false,"launch_at_startup":false,)"
      R"("saved_access_token":"","saved_refresh_token":"","onboarding_prefs":{"role":"","enabled_modules":[],"x":1},)"
      R"("history":[{"time":"no date","display_time":"d","text":"t","language":null,"style":"spoken","translated":false}]})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const auto& p = got->onboarding_prefs;
  EXPECT_EQ(p.role, std::optional<std::string>(""));
  EXPECT_TRUE(p.enabled_modules.empty());
  // Defaults fill in key by key: the two keys given in the object keep their empty values, and
  // those left out still get theirs.
  EXPECT_EQ(p.nolt_tone, "pro");
  EXPECT_EQ(p.quorvel_apps, default_onboarding_prefs().quorvel_apps);
  ASSERT_EQ(got->history.size(), 1u);
  const auto& e = got->history[0];
  // For an optional member of an entry, null reads the same as leaving it out, and it is then not
  // written. The prefs differ: their empty optionals are written as null.
  EXPECT_FALSE(e.language.has_value());
  EXPECT_EQ(e.style, std::optional<std::string>("spoken"));
  EXPECT_EQ(e.translated, std::optional<bool>(false));
  // role "" stays a text; an absent language is left out; false and "spoken" are kept.
  auto compact = write_config_json(*got);
  EXPECT_NE(compact.find(R"("role":"",)"), std::string::npos);
  EXPECT_NE(compact.find(R"({"time":"no date","display_time":"d","text":"t","style":"spoken","translated":false})"),
            std::string::npos);

  // {} gives the default prefs, written with role and pravoss_agent as null.
  got = deserialize_config(with_required(R"("onboarding_prefs":{})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->onboarding_prefs, default_onboarding_prefs());
  EXPECT_NE(write_config_json(*got).find(
                R"("onboarding_prefs":{"role":null,"enabled_modules":["nolt","quorvel","pravoss"],"nolt_tone":"pro",)"
                R"("quorvel_apps":["zoom","meet","teams"],"quorvel_autocap":"always","pravoss_agent":null,)"
                R"("pravoss_style":"bullet"})"),
            std::string::npos);
}

// Absent optional members are left out entirely, not written as null, so clearing translated
// removes its key from the text.
TEST(ConfigText, HistoryEntryCompactMembers) {
  HistoryEntry e{"t", "d", "x", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(write_history_json({e}), R"([{"time":"t","display_time":"d","text":"x","translated":true}])");
  e.translated.reset();
  EXPECT_EQ(write_history_json({e}), R"([{"time":"t","display_time":"d","text":"x"}])");
  EXPECT_EQ(write_history_json({}), "[]");
  EXPECT_EQ(write_interview_profile_json({"a\"", "b"}), R"({"about_me":"a\"","resume":"b"})");
}

// ---- Reading a parsed value ------------------------------------------------

TEST(ConfigValue, SameRulesWithoutPositions) {
  using nlohmann::json;
  struct row {
    std::string name, text, message;
  };
  // The value is already parsed, so messages have no line or column. Two rows differ in more than
  // that: 30 elements give a length error, not trailing characters, and errors come in sorted key
  // order because nlohmann::json sorts its object keys. In that row all three extras have a wrong
  // type, and the null of copilot_layout is reported although it was written last.
  const std::vector<row> rows = {
      {"empty object", "{}", "missing field `hotkey`"},
      {"array of 7", R"(["F8",7,"",false,false,"",""])", "invalid length 7, expected struct Config with 29 elements"},
      {"array of 30", "[\"F8\",7,\"\",false,false,\"\",\"\",[],\"spoken\",false,false,{\"about_me\":\"\",\"resume\":\"\"},"
                      "\"top\",\"manager\",\"en\",\"hybrid\",{},false,\"\",\"\",0,[],false,false,7,\"\",\"\",\"\",false,1]",
       "invalid length 30, expected fewer elements in array"},
      {"top-level number", "5", "invalid type: integer `5`, expected struct Config"},
      {"float", with_required(R"("audio_retention_days":7.5)"), "invalid type: floating point `7.5`, expected u32"},
      // Members arrive sorted by key: copilot_layout is named before stealth_mode and last_company.
      {"first in key order", with_required(R"("stealth_mode":1,"last_company":2,"copilot_layout":null)"),
       "invalid type: null, expected a string"},
      {"entry as two texts", R"({"history":[["t","d"]]})", "invalid length 2, expected struct HistoryEntry with 9 elements"},
  };
  for (const auto& r : rows) {
    auto got = config_from_value(json::parse(r.text));
    ASSERT_FALSE(got.has_value()) << r.name;
    EXPECT_EQ(got.error().message, r.message) << r.name;
  }

  // The parse of a command argument keeps the last of duplicate keys.
  auto dup = config_from_value(json::parse(with_required(R"("hotkey":"F12")").replace(1, 0, R"("hotkey":"F1",)")));
  ASSERT_TRUE(dup.has_value()) << dup.error().message;
  EXPECT_EQ(dup->hotkey, "F12");

  // An extra key a page sends along is dropped.
  auto extra = config_from_value(json::parse(with_required(R"("remember_me":true)")));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(write_config_json(*extra).find("remember_me"), std::string::npos);
}

// ---- Written forms ---------------------------------------------------------

// QBK_UPDATE_GOLDEN=1 rewrites the files; review the diff before committing it.
TEST(ConfigWrite, GoldenForms) {
  // QBK_SOURCE_DIR must be a string literal, since it is joined to the path at compile time.
  const std::string dir = QBK_SOURCE_DIR "/tests/golden/config/";
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"sample.pretty.json", write_config_pretty(sample_config())},
      {"sample.compact.json", write_config_json(sample_config())},
      {"defaults.pretty.json", write_config_pretty(default_config())},
  };
  for (const auto& [file, text] : forms) {
    // Only the presence of the variable counts, so setting it to 0 also rewrites the files. The
    // stream is a temporary that closes at the end of this statement, so the comparison below
    // reads the finished file.
    if (std::getenv("QBK_UPDATE_GOLDEN")) std::ofstream(dir + file, std::ios::binary) << text;
    EXPECT_EQ(text, read_file(dir + file)) << file;
  }
}

// Both written forms go through both readers, so a key that is written but not read, or read under
// another name, shows up as a difference from the sample.
TEST(ConfigWrite, EveryFormReadsBackUnchanged) {
  const Config c = sample_config();
  for (const auto& text : {write_config_pretty(c), write_config_json(c)}) {
    auto back = deserialize_config(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c);
    auto value = config_from_value(nlohmann::json::parse(text));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(*value, c);
  }
}

// ---- Startup preferences ---------------------------------------------------

TEST(StartupPreferences, ReadsSevenKeysOfAnyConfigFile) {
  // An empty object is enough here, since none of the seven keys is required.
  auto empty = deserialize_startup_preferences("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, StartupPreferences{});
  EXPECT_EQ(write_startup_preferences_json(*empty),
            R"({"onboarding_complete":false,"onboarding_skipped":false,"translate_to_en":false,)"
            R"("processing_enabled":false,"custom_vocabulary":[],"voice_commands_enabled":false,"keep_audio":false})");

  // No hotkey, a history entry without time: Config cannot read it, these seven can.
  auto partial = deserialize_startup_preferences(
      R"({"history":[{"text":"x"}],"onboarding_skipped":true,"custom_vocabulary":["a"],"keep_audio":true})");
  ASSERT_TRUE(partial.has_value()) << partial.error().message;
  EXPECT_TRUE(partial->onboarding_skipped);
  EXPECT_TRUE(partial->keep_audio);
  EXPECT_EQ(partial->custom_vocabulary, std::vector<std::string>{"a"});

  // Leniency covers only the other keys: one of the seven with a wrong type or null fails the
  // whole read, as do trailing text, empty input and an array holding a number.
  for (const char* bad : {R"({"keep_audio":"yes"})", R"({"keep_audio":null})", "{} x", "", "[1]"}) {
    EXPECT_FALSE(deserialize_startup_preferences(bad).has_value()) << bad;
  }
}
