// The pure text rules behind meeting file names: meeting ids, track file
// names and path comparison. No file system access; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::meeting {



// The id with Unicode white space trimmed from both ends, when that text is a
// UUID written as 32 hex digits, 8-4-4-4-12 with hyphens, that form in braces,
// or that form after "urn:uuid:" (any version, hex digits in either case).
// The trimmed text itself names the files. Failure: "Invalid meeting ID".
result<std::string> validate_meeting_id(std::string_view id);

// The file-name stem of a meeting track path ("<id>", "mix-<id>" or
// "candidate-<uuid>" before ".wav"). Failures: "Invalid meeting audio path"
// (no final name, an extension other than exactly "wav", a stem that is not
// UTF-8), "Invalid meeting ID".
result<std::string_view> meeting_track_stem(std::string_view path);

// Whether two '/'-separated paths name the same components: repeated
// separators and "." components do not count; ".." and letter case do.
bool same_path_components(std::string_view a, std::string_view b);

}  // namespace qbk::meeting
