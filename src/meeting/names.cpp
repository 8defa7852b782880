/*
 * Decides from the text alone whether a string can name a meeting or one of its track files, and
 * whether two paths match. split_path cuts a path into views; meeting_track_stem takes the last
 * one, checks its extension and passes the id inside it to validate_meeting_id, while
 * same_path_components compares whole lists. The views point into the caller's text, so that text
 * must outlive them.
 */
#include "meeting/names.hpp"

#include <algorithm>
#include <vector>

#include "common/text.hpp"

namespace qbk::meeting {

namespace {

constexpr const char* k_invalid_id = "Invalid meeting ID";



bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hex(s[i])) return false;
  }
  return true;
}

bool uuid_text(std::string_view s) {
  // The length picks the one form to test and keeps the fixed offsets in range: 36 plus two braces
  // is 38, 36 plus the 9 characters of "urn:uuid:" is 45.
  switch (s.size()) {
    case 32: return std::all_of(s.begin(), s.end(), hex);
    case 36: return hyphenated_uuid(s);
    case 38: return s.front() == '{' && s.back() == '}' && hyphenated_uuid(s.substr(1, 36));
    case 45: return s.starts_with("urn:uuid:") && hyphenated_uuid(s.substr(9));
    default: return false;
  }
}

// The components of a '/'-separated path, without empty and "." ones.
struct path_parts {
  bool absolute = false;
  std::vector<std::string_view> parts;
  bool operator==(const path_parts&) const = default;
};

path_parts split_path(std::string_view p) {
  path_parts out;
  out.absolute = p.starts_with('/');
  size_t i = 0;
  // Each pass resumes after the '/' it found, and the last sets i to p.size() + 1, which ends the
  // loop: "/a//./b/" gives a and b.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace



result<std::string> validate_meeting_id(std::string_view id) {
  const std::string_view trimmed = common::trim_unicode_space(id);
  if (!uuid_text(trimmed)) return fail("meetings", k_invalid_id);
  return std::string(trimmed);
}

result<std::string_view> meeting_track_stem(std::string_view path) {
  const path_parts parts = split_path(path);
  const std::string_view name = parts.parts.empty() ? std::string_view{} : parts.parts.back();
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension (".wav" has none).
  if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "wav")
    return fail("meetings", "Invalid meeting audio path");
  const std::string_view stem = name.substr(0, dot);
  if (!common::valid_utf8(stem)) return fail("meetings", "Invalid meeting audio path");

  std::string_view id = stem;
  // At most one prefix comes off, so "candidate-mix-" before an id fails the check below. The
  // returned stem keeps its prefix.
  if (id.starts_with("candidate-"))
    id.remove_prefix(10);
  else if (id.starts_with("mix-"))
    id.remove_prefix(4);
  if (!validate_meeting_id(id)) return fail("meetings", k_invalid_id);
  return stem;
}

bool same_path_components(std::string_view a, std::string_view b) { return split_path(a) == split_path(b); }

}  // namespace qbk::meeting
