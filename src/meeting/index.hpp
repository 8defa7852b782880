// index.json, the list of meetings the library shows: read through the
// declared MeetingIndexEntry record, and written by store_meetings_index
// alone, whoever changes it (the meetings screen's commands, a saved
// transcription, a recording kept for later).
//
// The index is a cache of the records: when it holds something that is not
// a list of meeting entries (it does not parse, is not an array, or has
// elements that are not entries), the file is kept aside as
// index.corrupt-<UTC time>.json, the list is made again from the entries
// that fit and the <id>.json records of every meeting not among them, logged
// once, and written back. A file that could not be read (a passing error
// such as EMFILE or EIO, or one that is not a regular file) is never moved
// or written over: the caller fails with "Failed to read meetings index:
// {error}".
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "common/result.hpp"
#include "meeting/records.hpp"

namespace qbk::meeting {

using meeting::meeting_index_entry;
using meeting::meeting_summary;

// Caller holds meeting_files::lock(); any worker thread. The entries of
// dir/index.json in stored order, repaired as above (the repair is written
// before this returns). A missing index is made from the records (and
// written when there are any). Failure: "Failed to read meetings index:
// {error}".
result<std::vector<meeting_index_entry>> load_meetings_index(const std::filesystem::path& dir);

// Caller holds meeting_files::lock(). The one writer of dir/index.json:
// replaces it whole (temporary sibling, fsync, rename, 0600). The failure is
// the file system's, unprefixed.
result<void> store_meetings_index(const std::filesystem::path& dir, const std::vector<meeting_index_entry>& entries);

// Caller holds meeting_files::lock(). Reads, lets `change` edit the list, and
// writes it when `change` says it changed it. Failures: those of
// load_meetings_index, and the write's prefixed with `write_prefix`.
result<void> change_meetings_index(const std::filesystem::path& dir, const char* write_prefix,
                                   const std::function<bool(std::vector<meeting_index_entry>&)>& change);

// pure. The index entry of a saved meeting record.
meeting_index_entry index_entry_of(const meeting_summary& m);

// pure. Newest first by timestamp text, the earlier order kept among equals.
void sort_newest_first(std::vector<meeting_index_entry>& entries);

// any thread. The UTF-8 text of a meeting file, with platform::read_file's
// rules (regular files only, never through a link, never blocking); the
// failure is the read's (its code kept) or "stream did not contain valid
// UTF-8" (category "utf8").
result<std::string> read_meeting_text(const std::filesystem::path& path);

// Caller holds meeting_files::lock(). The record dir/<id>.json of a meeting
// whose id is `stem` (as the file is named). Failures: "Failed to read
// meeting: {error}" (the read's code kept: file_missing_code() when there
// is none), or "Failed to parse meeting: {error}" (category "record").
result<meeting_summary> read_meeting_record(const std::filesystem::path& dir, const std::string& stem);

}  // namespace qbk::meeting
