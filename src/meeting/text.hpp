// Small text helpers of the meeting pipeline. pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qbk::meeting {

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// A path as text for records, notes and messages (utf8_lossy of its bytes).
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace qbk::meeting
