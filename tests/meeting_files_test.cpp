/*
 * Runs the saved-meeting functions against a real folder: checks of ids and paths, reading,
 * renaming and deleting meetings, and the same work asked for through the dispatcher. A meeting
 * lives in up to three places, its JSON record, its entry in index.json and its Markdown notes,
 * and the tests plant files there, call a function with the fixture's shared meeting_files, then
 * read the folder back. The index can be made again from the records, so many cases damage it and
 * check what is kept. Failures are real ones, brought about by resource limits, pipes, links and a
 * killed process; those that would harm the test process run in a child.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "meeting/files.hpp"
#include "common/paths.hpp"
#include "common/record.hpp"
#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "support/bounded_child.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using qbk::test::read_file;
using qbk::test::write_file;
namespace cfg = qbk::meeting;

namespace {

// id2 and id3 differ in a single digit, so code that took one for the other would show up in tests
// that use both.
const std::string id1 = "550e8400-e29b-41d4-a716-446655440000";
const std::string id2 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string id3 = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// Each test gets a new data home and a new meeting_files. SetUp asks meetings_dir for the folder,
// by which time home is in place, and the helpers below work on that folder directly, without
// taking the lock of files.
class MeetingFiles : public ::testing::Test {
 protected:
  cfg::meeting_files files;
  void SetUp() override {
    auto d = qbk::common::meetings_dir();
    ASSERT_TRUE(d.has_value());
    dir = *d;
  }
  // A saved meeting as the meetings subsystem writes it.
  json record(const std::string& id, const std::string& title, const std::string& timestamp) {
    // Every turn is alike except for the speaker number, which is what an index entry's
    // speaker_count is worked out from.
    auto turn = [](int speaker) { return json{{"speaker", speaker}, {"text", "t"}, {"start", 0.0}, {"end", 1.0}}; };
    return {{"meeting_id", id},
            {"title", title},
            {"summary", "s"},
            {"summary_error", nullptr},
            {"key_decisions", json::array()},
            {"action_items", {"a"}},
            {"transcript", "t"},
            {"capture_audio_path", nullptr},
            {"utterances", {turn(0), turn(1), turn(0)}},
            {"speaker_names", json::object()},
            {"duration_secs", 65.5},
            {"timestamp", timestamp},
            {"display_time", "t"},
            {"markdown_path", ""},
            {"language", nullptr},
            {"suggested_speaker_names", json::object()}};
  }
  // Its index entry.
  json entry(const std::string& id, const std::string& title, const std::string& timestamp = "2026-01-01T00:00:00Z") {
    // Must agree with what a rebuild derives from record() for the same id, title and timestamp:
    // the turns 0, 1, 0 hold two distinct speakers, hence speaker_count 2, while the transcript
    // and the utterances are not carried over.
    return {{"meeting_id", id},        {"title", title},          {"summary", "s"},
            {"summary_error", nullptr}, {"key_decisions", json::array()}, {"action_items", {"a"}},
            {"duration_secs", 65.5},    {"timestamp", timestamp},  {"display_time", "t"},
            {"speaker_count", 2},       {"language", nullptr}};
  }
  // Turns a typed answer into the JSON form, so one comparison covers all its fields.
  json answer_of(const auto& typed) { return qbk::common::to_json_value(typed); }
  // Lists the copies kept of indexes that could not be used. Directory order is unspecified, so
  // callers first check that there is exactly one.
  std::vector<fs::path> set_aside() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("index.corrupt-")) out.push_back(e.path());
    return out;
  }
  // Writes the record alone. A test that needs the meeting listed must write index.json itself or
  // leave the rebuild to do it.
  void save(const std::string& id, const json& value) { write_file(dir / (id + ".json"), value.dump(2)); }
  // Throws when the file is missing or is no JSON, which fails the calling test.
  json index() { return json::parse(read_file(dir / "index.json")); }

  qbk::test::scoped_data_home home;
  fs::path dir;
};

// Lowers the file-size limit of the whole process so that writes fail with
// EFBIG, which holds for root as well (permission bits do not).
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns EFBIG instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    // Lowers the soft limit and leaves the hard one as it was, because an unprivileged process
    // cannot raise a hard limit again and the destructor has to restore the old value.
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // Comes after the limit is back: in the other order a write in between could meet the low
    // limit with the default action in force.
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace

TEST(MeetingId, AcceptsTheFourUuidFormsAndTrimsUnicodeSpace) {
  struct row {
    std::string input;
    std::optional<std::string> want;
  };
  // The accepted forms are hyphenated, 32 bare digits, hyphenated in braces, and hyphenated after
  // a lower-case "urn:uuid:". Just the outer white space is removed; letter case, braces and
  // prefix come back as given. The row with "550e8400e-29b" has the right 36 characters but its
  // first hyphen one place late, and the rows with "/" show that an accepted id cannot lead to
  // another folder.
  const row rows[] = {
      {id1, id1},
      {"  " + id1 + "\t\n", id1},
      {"\u00a0\u3000" + id1 + "\u2029", id1},
      {"550E8400E29B41D4A716446655440000", "550E8400E29B41D4A716446655440000"},
      {"{" + id1 + "}", "{" + id1 + "}"},
      {"urn:uuid:" + id1, "urn:uuid:" + id1},
      {"URN:UUID:" + id1, std::nullopt},
      {"{550e8400e29b41d4a716446655440000}", std::nullopt},
      {"550e8400e-29b-41d4-a716-446655440000", std::nullopt},
      {"550e8400-e29b-41d4-a716-44665544000g", std::nullopt},
      {id1 + "\u200b", std::nullopt},  // zero-width space is not white space
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"../" + id1, std::nullopt},
      {id1 + "/../x", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = cfg::validate_meeting_id(r.input);
    if (r.want) {
      ASSERT_TRUE(got.has_value()) << r.input;
      EXPECT_EQ(*got, *r.want);
    } else {
      ASSERT_FALSE(got.has_value()) << r.input;
      EXPECT_EQ(got.error().message, "Invalid meeting ID");
    }
  }
}

TEST_F(MeetingFiles, FilePathNamesTheTrimmedIdWithOneOfThreeExtensions) {
  // The id is trimmed before it becomes part of the file name, so stray spaces never reach the
  // disk.
  EXPECT_EQ(*cfg::meeting_file_path(" " + id1 + " ", "md"), dir / (id1 + ".md"));
  EXPECT_EQ(*cfg::meeting_file_path("550E8400E29B41D4A716446655440000", "wav"),
            dir / "550E8400E29B41D4A716446655440000.wav");
  // The extension is compared exactly, letter case included. "json/.." starts with a known one and
  // would still change the path.
  for (const char* ext : {"JSON", "txt", "", "json/.."})
    EXPECT_EQ(cfg::meeting_file_path(id1, ext).error().message, "Unsupported meeting file extension") << ext;
  EXPECT_EQ(cfg::meeting_file_path("nope", "json").error().message, "Invalid meeting ID");
}

TEST_F(MeetingFiles, AudioPathMustBeTheTrackAsTheProgramWritesIt) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  // A track with a good name in the wrong folder; the link to it planted in the meetings folder
  // must not make it acceptable.
  write_file(outside / (id2 + ".wav"), "RIFF");
  fs::create_symlink(outside / (id2 + ".wav"), dir / (id2 + ".wav"));       // leads out
  fs::create_symlink(outside / "gone.wav", dir / ("mix-" + id2 + ".wav"));  // dangling, leads out
  // A real track inside the folder, so the link made to it next resolves to a place that is
  // allowed.
  write_file(dir / (id3 + ".wav"), "RIFF");
  fs::create_symlink(dir / (id3 + ".wav"), dir / ("candidate-" + id3 + ".wav"));  // stays inside

  const std::string d = dir.string();
  struct row {
    std::string input;
    std::string want;  // the path, or the failure text
    bool ok;
  };
  // The name is judged before the folder: "mix-.wav" has a known prefix and an empty id, hence
  // "Invalid meeting ID". Doubled slashes and "." are tidied away, but a ".." is refused even
  // where it leads back to the same folder, and so is a relative path. A track that does not exist
  // passes, while a dangling link fails because its target cannot be resolved. For the link that
  // stays inside, the answer is the link's own path, not its target.
  const row rows[] = {
      {"", "Missing meeting audio path", false},
      {" \t ", "Missing meeting audio path", false},
      {d + "/" + id1 + ".WAV", "Invalid meeting audio path", false},
      {d + "/" + id1, "Invalid meeting audio path", false},
      {d + "/.wav", "Invalid meeting audio path", false},
      {d + "/" + id1 + ".wav/..", "Invalid meeting audio path", false},
      {d + "/mix-.wav", "Invalid meeting ID", false},
      {d + "/candidate-x.wav", "Invalid meeting ID", false},
      {d + "/" + id1 + ".wav", d + "/" + id1 + ".wav", true},  // need not exist yet
      {"  " + d + "/" + id1 + ".wav\n", d + "/" + id1 + ".wav", true},
      {d + "//./" + id1 + ".wav", d + "/" + id1 + ".wav", true},
      {d + "/mix-" + id1 + ".wav", d + "/mix-" + id1 + ".wav", true},
      {d + "/candidate-" + id1 + ".wav", d + "/candidate-" + id1 + ".wav", true},
      {"meetings/" + id3 + ".wav", "Unexpected meeting audio path", false},
      {(outside / (id3 + ".wav")).string(), "Unexpected meeting audio path", false},
      {d + "/../meetings/" + id3 + ".wav", "Unexpected meeting audio path", false},
      {d + "/" + id2 + ".wav", "Audio path resolves outside the meetings directory", false},
      {d + "/mix-" + id2 + ".wav", "No such file or directory", false},
      {d + "/candidate-" + id3 + ".wav", d + "/candidate-" + id3 + ".wav", true},
  };
  for (const auto& r : rows) {
    auto got = cfg::resolve_meeting_audio_path(r.input);
    if (r.ok) {
      ASSERT_TRUE(got.has_value()) << r.input << ": " << got.error().message;
      EXPECT_EQ(got->string(), r.want) << r.input;
    } else {
      ASSERT_FALSE(got.has_value()) << r.input;
      EXPECT_EQ(got.error().message, r.want) << r.input;
    }
  }
}

TEST_F(MeetingFiles, AMeetingsFolderMovedElsewhereByALinkStillWorks) {
  const fs::path elsewhere = home.root() / "big-disk" / "meetings";
  fs::create_directories(elsewhere);
  // fs::remove takes away a directory only when it is empty, which holds here because nothing has
  // been written yet.
  fs::remove(dir);
  fs::create_directory_symlink(elsewhere, dir);
  write_file(elsewhere / (id1 + ".wav"), "RIFF");
  // The track resolves to a place under big-disk, so the folder has to be resolved as well before
  // the two are compared; against the unresolved folder this track would seem to lie outside.
  auto got = cfg::resolve_meeting_audio_path((dir / (id1 + ".wav")).string());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  save(id1, record(id1, "t", "2026"));
  EXPECT_TRUE(cfg::get_meeting(files, id1).has_value());
}

TEST_F(MeetingFiles, GetMeetingsAnswersTheIndexEntries) {
  EXPECT_TRUE(cfg::get_meetings(files)->empty());
  EXPECT_FALSE(fs::exists(dir / "index.json"));  // nothing to list, nothing written
  const std::string stored = json::array({entry(id2, "b", "2026-02"), entry(id1, "a", "2026-01")}).dump();
  // Written as compact text, so the byte comparison at the end would notice a rewrite in another
  // layout.
  write_file(dir / "index.json", stored);
  // The entries come back in the order of the file, here newest first.
  EXPECT_EQ(answer_of(*cfg::get_meetings(files)), json::array({entry(id2, "b", "2026-02"), entry(id1, "a", "2026-01")}));
  // Reading a sound index never rewrites it.
  EXPECT_EQ(read_file(dir / "index.json"), stored);
}

// Whatever stands in index.json, the page gets meeting entries only, and
// every meeting whose record is on disk stays listed: the file is kept
// aside, the list made again from what fits and from the records, once.
TEST_F(MeetingFiles, AnIndexThatIsNoListOfEntriesIsRebuiltFromTheRecords) {
  save(id1, record(id1, "first", "2026-01-01T10:00:00+00:00"));
  save(id2, record(id2, "second", "2026-03-01T10:00:00+00:00"));
  // Has no record on disk, so its entry in the index is the sole source for it. Its date falls
  // between those of the two records, which puts it in the middle of the sorted list.
  const json listed_first = entry(id3, "only in the index", "2026-02-01T00:00:00Z");
  struct row {
    std::string name;
    std::string text;
    std::vector<std::string> want;  // titles, newest first
  };
  // The same two records stand behind each row, so a useless index always gives "second" (March)
  // before "first" (January). An element that is not a full entry is dropped, and where it named
  // id1 the record supplies that meeting instead. In the last row the sound entry survives beside
  // the number 7 and is merged with the records by date.
  const row rows[] = {
      {"not JSON", "[{\"meeting_id\": \"trunc", {"second", "first"}},
      {"empty", "", {"second", "first"}},
      {"trailing text", "[] x", {"second", "first"}},
      {"an object", R"({"meeting_id": ")" + id1 + R"("})", {"second", "first"}},
      {"a number", "42", {"second", "first"}},
      {"null", "null", {"second", "first"}},
      {"not UTF-8", "[\"\xff\"]", {"second", "first"}},
      {"wrong-typed elements", R"([1,"x",null,true,[],{},{"meeting_id":"x"}])", {"second", "first"}},
      {"an entry with a bad id", json::array({entry("not-an-id", "bad")}).dump(), {"second", "first"}},
      {"an entry missing a field", R"([{"meeting_id":")" + id1 + R"(","title":"t"}])", {"second", "first"}},
      {"good and bad", "[" + listed_first.dump() + ", 7]", {"second", "only in the index", "first"}},
  };
  for (const auto& r : rows) {
    // Removes the previous row's copy, so that the single one counted below belongs to this row.
    for (const auto& e : set_aside()) fs::remove(e);
    write_file(dir / "index.json", r.text);
    auto got = cfg::get_meetings(files);
    ASSERT_TRUE(got.has_value()) << r.name << ": " << got.error().message;
    std::vector<std::string> titles;
    for (const auto& e : *got) titles.push_back(e.title);
    EXPECT_EQ(titles, r.want) << r.name;
    const auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u) << r.name;
    // The copy holds the bytes as they were, even text that is not UTF-8, so nothing from the old
    // file is lost.
    EXPECT_EQ(read_file(aside[0]), r.text) << r.name;
    // Written back: the next read is a plain one, and nothing is set aside again.
    EXPECT_EQ(answer_of(*cfg::get_meetings(files)), answer_of(*got)) << r.name;
    EXPECT_EQ(set_aside().size(), 1u) << r.name;
  }
  // With the index gone the records still list.
  fs::remove(dir / "index.json");
  // Two, not three: "only in the index" had no record, so it went with the index file.
  EXPECT_EQ(cfg::get_meetings(files)->size(), 2u);
  EXPECT_TRUE(fs::exists(dir / "index.json"));
}

// Only a file read whole may be judged by its content: one that could not
// be read stays where it is and the command says so.
TEST_F(MeetingFiles, AnIndexOrRecordThatCannotBeReadIsLeftInPlace) {
  save(id1, record(id1, "first", "2026-01-01T10:00:00+00:00"));
  const std::string stored = json::array({entry(id1, "first")}).dump();
  write_file(dir / "index.json", stored);
  // Every descriptor in use (EMFILE), as with a flood of connections.
  EXPECT_EQ(qbk::test::run_bounded(20,
                                   [&] {
                                     // The limit counts for the child alone, so this process keeps
                                     // its descriptors. "exit 0" stands for a body that returned
                                     // true.
                                     const rlimit few{16, 16};
                                     if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return false;
                                     // Copies descriptor 0 until dup fails, which leaves no free
                                     // number below 16 for any open that follows.
                                     while (::dup(0) >= 0) {
                                     }
                                     auto list = cfg::get_meetings(files);
                                     auto one = cfg::get_meeting(files, id1);
                                     // A rename reads the record first and so fails with the
                                     // record's message, before it could touch the index.
                                     auto ren = cfg::rename_meeting(files, id1, "new");
                                     // The delete asks for id2, which the index does not list, and
                                     // still fails: without reading the index it cannot tell
                                     // whether there is an entry to remove.
                                     auto del = cfg::delete_meeting(files, id2);
                                     return !list && list.error().message == "Failed to read meetings index: Too many open files" &&
                                            !one && one.error().message == "Failed to read meeting: Too many open files" &&
                                            !ren && ren.error().message == "Failed to read meeting: Too many open files" &&
                                            !del && del.error().message == "Failed to read meetings index: Too many open files";
                                   }),
            "exit 0");
  // Read by the parent after the child has ended; the files on disk are shared by the two, so a
  // write by the child would show here.
  EXPECT_EQ(read_file(dir / "index.json"), stored);
  EXPECT_EQ(json::parse(read_file(dir / (id1 + ".json")))["title"], "first");
  EXPECT_TRUE(set_aside().empty());

  // A list rebuilt while a record cannot be read would drop that meeting for
  // good: the unreadable index stays until every record can be read.
  write_file(dir / "index.json", "not json");
  EXPECT_EQ(qbk::test::run_bounded(20,
                                   [&] {
                                     const rlimit few{16, 16};
                                     if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return false;
                                     // The sanitizer's first look at a thrown parse error needs a
                                     // descriptor of its own: let it look before none are left.
                                     try {
                                       const auto never = json::parse("not json");
                                       if (never.is_discarded()) return false;
                                     } catch (const json::exception&) {
                                     }
                                     // One descriptor left: the index reads, its records do not.
                                     int last = -1;
                                     // Ends with last holding the most recent descriptor obtained;
                                     // closing that one leaves exactly one free.
                                     for (int fd; (fd = ::dup(0)) >= 0;) last = fd;
                                     ::close(last);
                                     auto list = cfg::get_meetings(files);
                                     // The failure is reported under the index's name, though it
                                     // was a record that could not be opened.
                                     return !list && list.error().message == "Failed to read meetings index: Too many open files";
                                   }),
            "exit 0");
  EXPECT_EQ(read_file(dir / "index.json"), "not json");
  EXPECT_TRUE(set_aside().empty());

  // Something that is no regular file under the name is not read at all.
  fs::remove(dir / "index.json");
  // A directory can be opened for reading on Linux, so the kind of file has to be checked. It is
  // not set aside either: it stays under its name.
  fs::create_directory(dir / "index.json");
  auto list = cfg::get_meetings(files);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message, "Failed to read meetings index: not a regular file");
  EXPECT_TRUE(fs::is_directory(dir / "index.json"));
  EXPECT_TRUE(set_aside().empty());
}

TEST_F(MeetingFiles, GetMeetingTexts) {
  // The message names the trimmed id, not the input with its spaces.
  EXPECT_EQ(cfg::get_meeting(files, " " + id1 + " ").error().message, "Meeting not found: " + id1);
  EXPECT_EQ(cfg::get_meeting(files, "x").error().message, "Invalid meeting ID");
  write_file(dir / (id1 + ".json"), "\"\xff\"");
  // The bytes are checked as UTF-8 before they are parsed, so this is a read failure and not a
  // parse failure.
  EXPECT_EQ(cfg::get_meeting(files, id1).error().message, "Failed to read meeting: stream did not contain valid UTF-8");
  save(id1, record(id1, "T", "2026"));
  EXPECT_EQ(answer_of(*cfg::get_meeting(files, id1)), record(id1, "T", "2026"));
}

// Content that is not a saved meeting never reaches the page as one.
TEST_F(MeetingFiles, AValueThatIsNoMeetingRecordFailsToParse) {
  // Complete but for one required field; the next value has every field but one of the wrong type.
  // Each must be refused, not filled in with a default.
  json missing = record(id1, "T", "2026");
  missing.erase("transcript");
  json wrong = record(id1, "T", "2026");
  wrong["duration_secs"] = "long";
  // The column is the number of characters read: 2 for 42, 3 for the quoted x, 4 for null, and 10
  // for the unfinished object with its trailing space. The last row is a sound record stored under
  // another meeting's name, so the id inside the file has to match the one asked for.
  const std::pair<std::string, std::string> rows[] = {
      {"42", "invalid type: integer `42`, expected struct MeetingSummary at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct MeetingSummary at line 1 column 3"},
      {"null", "invalid type: null, expected struct MeetingSummary at line 1 column 4"},
      {"{\"title\": ", "EOF while parsing a value at line 1 column 10"},
      {missing.dump(), "missing field `transcript`"},
      {wrong.dump(), "invalid type: string \"long\", expected f64"},
      {record(id2, "T", "2026").dump(), "it is the record of another meeting"},
  };
  for (const auto& [text, why] : rows) {
    write_file(dir / (id1 + ".json"), text);
    auto got = cfg::get_meeting(files, id1);
    ASSERT_FALSE(got.has_value()) << text;
    // Compares the beginning alone, so a position that follows the reason in some messages does
    // not matter.
    EXPECT_TRUE(got.error().message.starts_with("Failed to parse meeting: " + why)) << text << ": " << got.error().message;
  }
}

TEST_F(MeetingFiles, PageNamedFilesThatLeadOutAreRefused) {
  const fs::path outside = home.root() / "secret.json";
  write_file(outside, R"({"secret": true})");
  // The link has a valid meeting name, so a check of the name alone would let it through; its
  // target has to be looked at.
  fs::create_symlink(outside, dir / (id1 + ".json"));
  write_file(home.root() / "notes.md", "# mine\n");
  fs::create_symlink(home.root() / "notes.md", dir / (id1 + ".md"));
  const std::string out = "Meeting file resolves outside the meetings directory";
  EXPECT_EQ(cfg::get_meeting(files, id1).error().message, out);
  EXPECT_EQ(cfg::open_meeting_file(id1).error().message, out);
  EXPECT_EQ(cfg::rename_meeting(files, id1, "new").error().message, out);
  // A rename that wrote through the link would have changed this file or the notes below.
  EXPECT_EQ(read_file(outside), R"({"secret": true})");
  EXPECT_EQ(read_file(home.root() / "notes.md"), "# mine\n");
  // Deleting takes away the links, never what they point to.
  ASSERT_TRUE(cfg::delete_meeting(files, id1).has_value());
  // symlink_status looks at the link itself. A plain exists follows it and would say true here for
  // a link left in place, as its target still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (id1 + ".json"))));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(home.root() / "notes.md"));
}

TEST_F(MeetingFiles, APipeUnderAMeetingNameNeverHangsTheCommands) {
  // A plain open of a pipe for reading waits until some process opens it for writing, and nobody
  // does here, so without the check for a regular file these calls would never return.
  ASSERT_EQ(::mkfifo((dir / (id1 + ".json")).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / (id1 + ".md")).c_str(), 0600), 0);
  EXPECT_EQ(cfg::get_meeting(files, id1).error().message, "Failed to read meeting: not a regular file");
  EXPECT_EQ(cfg::rename_meeting(files, id1, "T").error().message, "Failed to read meeting: not a regular file");
  // For the notes a pipe counts as no file at all, so the message is the one for missing notes.
  EXPECT_EQ(cfg::open_meeting_file(id1).error().message, "Markdown file not found for meeting: " + id1);
  // The record cannot be read, yet the delete goes through and removes the pipe itself.
  EXPECT_TRUE(cfg::delete_meeting(files, id1).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (id1 + ".json"))));
}

// Writing a value back recurses once per level, so a file nested deeper than
// our readers allow is refused when read; each case runs in a child because
// the fault ends the process.
TEST_F(MeetingFiles, DeeplyNestedFilesAreRefusedNotFatal) {
  // Puts inner inside the given number of arrays: two levels around 1 give [[1]].
  auto nested = [](int levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  const std::string deep = nested(100000, "");
  struct row {
    const char* name;
    std::function<bool()> body;
  };
  const std::vector<row> rows = {
      {"get_meeting of a deep record",
       [&] {
         write_file(dir / (id1 + ".json"), deep);
         auto r = cfg::get_meeting(files, id1);
         return !r && r.error().message.starts_with("Failed to parse meeting: ");
       }},
      {"rename_meeting of a deep record",
       [&] {
         write_file(dir / (id1 + ".json"), deep);
         auto r = cfg::rename_meeting(files, id1, "new");
         return !r && r.error().message.starts_with("Failed to parse meeting: ");
       }},
      {"get_meetings of a deep index",
       [&] {
         write_file(dir / "index.json", deep);
         auto r = cfg::get_meetings(files);
         // With no records in the folder the rebuild has nothing to list, so success with an empty
         // list is the right answer, not an error.
         return r && r->empty();
       }},
      {"rename_meeting with a deep index rebuilds it",
       [&] {
         save(id1, record(id1, "old", "2026-01-01T00:00:00Z"));
         write_file(dir / "index.json", deep);
         auto r = cfg::rename_meeting(files, id1, "new");
         // The entry comes from the record by way of the rebuild, and it must carry the new title
         // whichever of the two steps ran first.
         return r && index().size() == 1 && index()[0]["title"] == "new";
       }},
      {"a record at the limit still reads",
       [&] {
         json rec = record(id1, "T", "2026");
         // 127 arrays inside the record's own object make 128 levels. The innermost value is a
         // string that holds a bracket, a brace and an escaped quote, which must not count as
         // levels or end the string early.
         rec["x"] = json::parse(nested(127, "\"[{\\\"\""));
         write_file(dir / (id1 + ".json"), rec.dump());
         auto r = cfg::get_meeting(files, id1);
         return r && r->title == "T";
       }},
  };
  for (const auto& r : rows) {
    // The children write to the same folder on disk, so each row starts by clearing what the one
    // before it left.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    EXPECT_EQ(qbk::test::run_bounded(20, r.body), "exit 0") << r.name;
  }
}

TEST_F(MeetingFiles, OpenMeetingFileNeedsTheNotes) {
  EXPECT_EQ(cfg::open_meeting_file("  " + id1).error().message, "Markdown file not found for meeting: " + id1);
  // Something exists under the notes' name, but a directory is not notes, so the answer is the
  // same as for a missing file.
  fs::create_directories(dir / (id1 + ".md"));
  EXPECT_EQ(cfg::open_meeting_file(id1).error().message, "Markdown file not found for meeting: " + id1);
}

TEST_F(MeetingFiles, DeleteRemovesTheFilesAndEveryIndexEntryOfTheMeeting) {
  json kept = record(id1, "a", "2026");
  // Names a microphone track filed under a different id, which can be found through the record and
  // not from the meeting's own id.
  kept["candidate_wav_path"] = (dir / ("candidate-" + id3 + ".wav")).string();
  save(id1, kept);
  for (const char* name : {".md", ".wav"}) write_file(dir / (id1 + name), "x");
  write_file(dir / ("mix-" + id1 + ".wav"), "x");
  write_file(dir / ("candidate-" + id3 + ".wav"), "x");
  write_file(dir / ("candidate-" + id2 + ".wav"), "x");
  // The same UUID value in capitals. Ids are compared as text, so this counts as another meeting
  // and its entry has to survive.
  const std::string upper = "550E8400-E29B-41D4-A716-446655440000";
  write_file(dir / "index.json",
             json::array({entry(id1, "a"), entry(upper, "b"), entry(id1, "dup"), entry(id2, "c")}).dump());
  ASSERT_TRUE(cfg::delete_meeting(files, " " + id1 + " ").has_value());
  // The meeting's files, its merge and the microphone track its record names go.
  for (const std::string& name : {id1 + ".json", id1 + ".md", id1 + ".wav", "mix-" + id1 + ".wav", "candidate-" + id3 + ".wav"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  // Nothing in the record names this track and its id is another one, so it is not this meeting's
  // to remove.
  EXPECT_TRUE(fs::exists(dir / ("candidate-" + id2 + ".wav")));
  // Every entry of the id goes, one differing only in case stays.
  EXPECT_EQ(index(), json::array({entry(upper, "b"), entry(id2, "c")}));
  // Files already gone: still succeeds.
  ASSERT_TRUE(cfg::delete_meeting(files, id1).has_value());
  // The second delete finds neither files nor entries, so deleting is repeatable and leaves the
  // index as it was.
  EXPECT_EQ(index(), json::array({entry(upper, "b"), entry(id2, "c")}));
  // No index: nothing is created.
  fs::remove(dir / "index.json");
  ASSERT_TRUE(cfg::delete_meeting(files, id1).has_value());
  // A delete with no index must not leave an empty one behind.
  EXPECT_FALSE(fs::exists(dir / "index.json"));
}

// The app was ended after the transcription was saved, before the page
// removed the tracks: the transcribed record names none of them.
TEST_F(MeetingFiles, DeleteRemovesTheTracksATranscribedMeetingLeftBehind) {
  // This record has a null capture_audio_path and no candidate_wav_path, so the tracks can be
  // found only by their names: the id alone, and after "mix-" and "candidate-".
  save(id1, record(id1, "a", "2026"));
  write_file(dir / "index.json", json::array({entry(id1, "a")}).dump());
  for (const std::string& name : {id1 + ".md", id1 + ".wav", "mix-" + id1 + ".wav", "candidate-" + id1 + ".wav"})
    write_file(dir / name, "x");
  ASSERT_TRUE(cfg::delete_meeting(files, id1).has_value());
  // The index is the one file that may remain; anything else found here is a leftover of the
  // meeting.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "index.json") << e.path();
  EXPECT_EQ(index(), json::array());
}

// The start's recovery runs beside the loop: the library's reads answer
// what it left, not what was there before it.
TEST_F(MeetingFiles, ReadsOfTheLibraryWaitForTheStartsRecovery) {
  // From here until recovered() the reads must block. It is called before the threads start, so
  // neither can slip past.
  files.recovering();
  // std::launch::async forces a thread of its own. A deferred call would not run until get(), and
  // wait_for would report deferred instead of timeout.
  auto list = std::async(std::launch::async, [&] { return cfg::get_meetings(files); });
  auto one = std::async(std::launch::async, [&] { return cfg::get_meeting(files, id1); });
  // Nothing may answer before the recovery ends (a bound for what must not happen).
  EXPECT_EQ(list.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(one.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  {
    // The waiting reads must not hold this lock while they wait: otherwise the recovery could not
    // take it and both sides would stand still.
    auto lock = files.lock();  // as the recovery writes
    save(id1, record(id1, "kept", "2026"));
    write_file(dir / "index.json", json::array({entry(id1, "kept")}).dump());
  }
  // Called after the lock is released, so the reads that wake can take it at once and find both
  // files complete.
  files.recovered();
  auto listed = list.get();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).title, "kept");
  auto got = one.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->title, "kept");
}

TEST_F(MeetingFiles, RenameSetsTheTitleInAllThreePlaces) {
  save(id1, record(id1, "Old", "2026"));
  write_file(dir / "index.json", json::array({entry(id1, "Old"), entry(id2, "Other"), entry(id1, "Dup")}).dump());
  write_file(dir / (id1 + ".md"), "# Old\n\nbody\n");
  // Unlike an id, a title is kept exactly as given, spaces included.
  ASSERT_TRUE(cfg::rename_meeting(files, id1, "  New title ").has_value());
  json want = record(id1, "  New title ", "2026");
  EXPECT_EQ(json::parse(read_file(dir / (id1 + ".json"))), want);
  // Both entries with this id get the new title, the duplicate too, while the other meeting and
  // the order stay as they were.
  EXPECT_EQ(index(), json::array({entry(id1, "  New title "), entry(id2, "Other"), entry(id1, "  New title ")}));
  // "# " followed by the title's own two leading spaces gives three spaces after the sign.
  EXPECT_EQ(read_file(dir / (id1 + ".md")), "#   New title \n\nbody\n");
}

TEST_F(MeetingFiles, RenameReplacesOnlyTheFirstLineOfTheNotes) {
  struct row {
    const char* before;
    const char* after;
  };
  // Everything up to the first newline is replaced, heading or not, and the new line always ends
  // in one: "# Old" becomes "# T\n". What follows is untouched, so "second" gets no newline added.
  // Empty notes gain the heading.
  const row rows[] = {
      {"# Old\n\nbody\n", "# T\n\nbody\n"},
      {"# Old", "# T\n"},
      {"plain first line\nsecond", "# T\nsecond"},
      {"", "# T\n"},
      {"\n", "# T\n"},
  };
  for (const auto& r : rows) {
    write_file(dir / (id1 + ".md"), r.before);
    // There is no record and no index in this test, and the rename still succeeds on the notes
    // alone.
    ASSERT_TRUE(cfg::rename_meeting(files, id1, "T").has_value()) << r.before;
    EXPECT_EQ(read_file(dir / (id1 + ".md")), r.after) << r.before;
  }
  // Notes that are not UTF-8 are left alone.
  write_file(dir / (id1 + ".md"), "# \xff\n");
  // Notes that cannot be edited do not make the rename fail; the call reports success and leaves
  // them as they are.
  ASSERT_TRUE(cfg::rename_meeting(files, id1, "T").has_value());
  EXPECT_EQ(read_file(dir / (id1 + ".md")), "# \xff\n");
}

TEST_F(MeetingFiles, RenameOfOddRecords) {
  // A value that is no meeting record is never written over, nor is the index changed.
  write_file(dir / "index.json", json::array({entry(id1, "Old")}).dump());
  // "{" is not valid JSON, while the others are valid but hold no object, so both kinds of failure
  // are covered.
  for (const char* odd : {"null", "[1,2]", "{", "42"}) {
    write_file(dir / (id1 + ".json"), odd);
    auto r = cfg::rename_meeting(files, id1, "T");
    ASSERT_FALSE(r.has_value()) << odd;
    EXPECT_TRUE(r.error().message.starts_with("Failed to parse meeting: ")) << odd << ": " << r.error().message;
    EXPECT_EQ(read_file(dir / (id1 + ".json")), odd);
    // The record is judged before the index is written; otherwise the list would show a title that
    // the record does not have.
    EXPECT_EQ(index()[0]["title"], "Old");
  }

  // Without a record the index and the notes are still updated.
  fs::remove(dir / (id1 + ".json"));
  write_file(dir / (id1 + ".md"), "# Old\n");
  ASSERT_TRUE(cfg::rename_meeting(files, id1, "T").has_value());
  EXPECT_EQ(index()[0]["title"], "T");
  EXPECT_EQ(read_file(dir / (id1 + ".md")), "# T\n");
  // The rename updates what exists and does not make up a record from the index entry.
  EXPECT_FALSE(fs::exists(dir / (id1 + ".json")));
}

TEST_F(MeetingFiles, AnUnreadableIndexIsKeptAndRebuiltNeverShortened) {
  save(id1, record(id1, "first", "2026-01-01T10:00:00+00:00"));
  save(id2, record(id2, "second", "2026-03-01T10:00:00+00:00"));
  save(id3, record(id3, "third", "2026-02-01T10:00:00+00:00"));
  // Ends in .json but its name is no meeting id, so the rebuild has to pass over it instead of
  // listing it or failing.
  write_file(dir / "not-a-meeting.json", "{}");
  write_file(dir / "index.json", "[{\"meeting_id\": \"trunc");

  // The index is damaged when the delete needs it, so it has to be set aside and rebuilt before
  // the entry can go.
  ASSERT_TRUE(cfg::delete_meeting(files, id3).has_value());
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("index.corrupt-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "[{\"meeting_id\": \"trunc");

  const json rebuilt = index();
  // Three records less the deleted one. Treating the damaged index as empty would have left none.
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(rebuilt[0]["meeting_id"], id2);  // newest first
  EXPECT_EQ(rebuilt[1]["meeting_id"], id1);
  // The whole entry is compared, so the fields worked out from the record, such as the speaker
  // count, are checked too.
  EXPECT_EQ(rebuilt[0], entry(id2, "second", "2026-03-01T10:00:00+00:00"));

  // The same holds for a rename over an index that is valid JSON but no array.
  write_file(dir / "index.json", R"({"meeting_id": "x"})");
  ASSERT_TRUE(cfg::rename_meeting(files, id1, "renamed").has_value());
  const json after = index();
  ASSERT_EQ(after.size(), 2u);
  // Newest first puts id2 (March) at 0 and the renamed id1 (January) at 1.
  EXPECT_EQ(after[1]["title"], "renamed");
}

TEST_F(MeetingFiles, AFailedIndexWriteIsReportedNotSwallowed) {
  // Either change leaves an index far longer than the 16 bytes allowed below, so its write cannot
  // fit.
  write_file(dir / "index.json", json::array({entry(id1, "a long enough title"), entry(id2, "another long title")}).dump());
  const std::string before = read_file(dir / "index.json");
  {
    // Lasts for this block alone, so the checks that follow run under the normal limit.
    file_size_limit limit(16);
    auto del = cfg::delete_meeting(files, id2);
    ASSERT_FALSE(del.has_value());
    EXPECT_EQ(del.error().message, "Failed to write meetings index: File too large");
    // This meeting has neither a record nor notes, so the index is the one file the rename has to
    // write and the failure can come from nowhere else.
    auto ren = cfg::rename_meeting(files, id1, "a new title that is long");
    ASSERT_FALSE(ren.has_value());
    EXPECT_EQ(ren.error().message, "Failed to write meetings index: File too large");
  }
  // The old index is whole, and no temporary file is left behind.
  EXPECT_EQ(read_file(dir / "index.json"), before);
  // A write that failed halfway has to remove its own temporary file, or each failure would leave
  // one more in the folder.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
}

TEST_F(MeetingFiles, ConcurrentRenamesNeverLoseAnIndexChange) {
  constexpr int k_meetings = 8, k_rounds = 25;
  std::vector<std::string> ids;
  json entries = json::array();
  for (int i = 0; i < k_meetings; ++i) {
    // Builds a valid id from the number: 3 gives 00000003-0000-4000-8000-000000000003.
    ids.push_back(fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i));
    entries.push_back(entry(ids.back(), "start"));
  }
  write_file(dir / "index.json", entries.dump());
  std::vector<std::thread> threads;
  // Each thread renames its own meeting 25 times, but all 200 renames rewrite the same index.json
  // through one shared meeting_files. Reading, changing and writing must therefore be a single
  // step under its lock.
  for (int i = 0; i < k_meetings; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < k_rounds; ++round)
        ASSERT_TRUE(cfg::rename_meeting(files, ids[i], fmt::format("{}-{}", i, round)).has_value());
    });
  for (auto& t : threads) t.join();
  const json after = index();
  ASSERT_EQ(after.size(), static_cast<size_t>(k_meetings));
  // The last round is number 24, so meeting 3 must end as "3-24". An older title would mean that
  // another thread wrote back a list it had read before the change.
  for (int i = 0; i < k_meetings; ++i) EXPECT_EQ(after[i]["title"], fmt::format("{}-{}", i, k_rounds - 1));
}

TEST_F(MeetingFiles, AKilledRewriteLeavesTheOldOrTheNewIndexWhole) {
  // Big entries make every rewrite take long enough for the kill to land
  // inside it at some point.
  constexpr int k_meetings = 16;
  json entries = json::array();
  std::vector<std::string> ids;
  for (int i = 0; i < k_meetings; ++i) {
    ids.push_back(fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i));
    json big = entry(ids.back(), "start");
    // 16 entries of 64 KiB each make an index of about 1 MiB.
    big["summary"] = std::string(64 * 1024, 's');
    entries.push_back(big);
  }
  write_file(dir / "index.json", entries.dump());
  for (int round = 0; round < 25; ++round) {
    // The file carries over from round to round, so each child starts from what the last kill left
    // behind. The wait before the kill runs from 2 ms to 20 ms in steps of 3 (round 6 gives 2 + 6
    // * 3).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Never returns: the child renames one meeting after another until the kill, and so never
      // gets to the checks below.
      for (int n = 0;; ++n) (void)cfg::rename_meeting(files, ids[n % k_meetings], fmt::format("title {}", n));
    }
    // The writer is killed at a different moment each round: the timing is the case.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 7 * 3));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Read after waitpid, when the child can no longer write. With exceptions off, a half-written
    // file gives a discarded value, which fails the is_array check with its round named.
    const json now = json::parse(read_file(dir / "index.json"), nullptr, false);
    ASSERT_TRUE(now.is_array()) << "round " << round;
    ASSERT_EQ(now.size(), static_cast<size_t>(k_meetings)) << "round " << round;
    // Ids and order must be intact. The titles are not compared, since how many renames finished
    // depends on the moment of the kill.
    for (int i = 0; i < k_meetings; ++i) ASSERT_EQ(now[i]["meeting_id"], ids[i]);
  }
}

namespace {

using qbk::test::call;

}  // namespace

TEST_F(MeetingFiles, CommandsAnswerThroughTheDispatcher) {
  // The library's commands, declared with this test's files.
  qbk::bridge::command_dispatcher commands(cfg::meeting_files_commands(files));
  // The record and the index are planted before any command is sent, so the list is read as it
  // stands and not rebuilt.
  save(id1, record(id1, "T", "2026"));
  write_file(dir / "index.json", json::array({entry(id1, "T")}).dump());

  auto r = call(commands, "main", "get_meetings", json::object());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, json::array({entry(id1, "T")}));
  r = call(commands, "main", "get_meeting", {{"meetingId", id1}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, record(id1, "T", "2026"));
  r = call(commands, "main", "rename_meeting", {{"meetingId", id1}, {"newTitle", "U"}});
  ASSERT_TRUE(r.ok) << r.error;
  // A command without a result answers null, so success is told by ok and not by the value.
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(index()[0]["title"], "U");
  r = call(commands, "main", "delete_meeting", {{"meetingId", "x"}});
  ASSERT_FALSE(r.ok);
  // The function's message reaches the page unchanged, with nothing put before it.
  EXPECT_EQ(r.error, "Invalid meeting ID");
  // The same command that worked from "main" is refused for this window, so the caller is checked
  // as well as the name.
  r = call(commands, "overlay", "get_meetings", json::object());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "This action is not available from this window.");
  r = call(commands, "main", "open_meeting_file", {{"meetingId", id1}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Markdown file not found for meeting: " + id1);
  // Ends the dispatcher's work while the files its commands were declared with still exist; the
  // fixture destroys them after the test body.
  commands.shut_down();
}
