// The one reader, and the whole-file writer, of our own files. POSIX behind
// this header only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

// any thread. The whole content of one of our own files: a regular file of at
// most `max_bytes`, never through a link (the last component) and never
// blocking. A pipe, device, socket or folder planted under the name fails
// instead of hanging the caller or feeding it without end. The error carries
// the system's text ("No such file or directory") and its code; see
// file_missing_code, file_not_regular_code and file_too_large_code.
result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);
long file_missing_code();
long file_not_regular_code();
long file_too_large_code();

// Why a read_file failed, for callers that must tell a first start (nothing
// there) from a file that is there but could not be read. Only `missing`
// means there is nothing to keep: after any other failure the file must be
// left where it is and nothing saved over it (the caller would replace what
// it never saw). A file that was read whole but does not parse is the
// caller's own judgement, never one of these.
enum class read_failure {
  missing,      // nothing under the name (a missing folder on the way included)
  not_regular,  // a folder, pipe, device, socket or link under the name
  too_large,    // over the caller's cap
  passing,      // out of descriptors or memory, interrupted, an I/O error: may
                // well work in a moment
  refused,      // any other answer of the system (permission, a path part
                // that is not a folder, ...)
};
// any thread. The kind of an error that read_file (or read_file_patiently)
// answered; an error of another origin is `refused`.
read_failure read_failure_of(const error& e);

// any thread; may block up to `patience`. read_file, tried again with short
// pauses while its failure is `passing`, for a start that has nothing to
// show before the file is read. Answers the last failure when it persists.
result<std::string> read_file_patiently(const std::filesystem::path& path, std::size_t max_bytes,
                                        std::chrono::milliseconds patience);

// any thread. Replaces `path` with `bytes` so that a reader, or a crash at any
// moment, sees either the old file or the whole new one: writes a hidden
// temporary sibling (".<name>.<random hex>.tmp") created with `mode`, fsyncs
// it, renames it over `path` and fsyncs the folder
// (common::write_via_temp). The temporary file is removed on failure.
result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// any thread. Writes out the stream's buffer and asks the system to put the
// file's data on the disk (fsync), so a crash or power loss right after a
// recording ends keeps what was recorded.
result<void> sync_file(std::FILE* f);

}  // namespace qbk::platform
