/*
 * Checks meeting IDs and audio paths purely as text. Strict UTF-8 decoding lets Unicode spaces
 * around an ID be trimmed, and what is left must be one of four UUID spellings. A track path is
 * split into components, its last name loses the extension and an optional prefix, and the rest
 * goes through the same ID check. Results that are views point into the caller's text, which must
 * outlive them.
 */
#include "meetings/meeting_names.hpp"

#include <algorithm>
#include <vector>

namespace qbk::meetings {

namespace {

constexpr const char* k_invalid_id = "Invalid meeting ID";

// Decodes the code point at s[i]; returns its length, 0 when invalid.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its
  // continuation bytes.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
  // Indexed by length, k_min refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two
  // bytes must reach.
  if (cp < k_min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The Unicode White_Space property.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hex(s[i])) return false;
  }
  return true;
}

// The length picks the spelling, which keeps the fixed offsets in range: 38 is 36 plus two braces,
// 45 is 36 plus the nine-character prefix.
bool uuid_text(std::string_view s) {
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

// "/a//./b/" gives absolute with parts "a" and "b". A ".." stays as an ordinary part and is not
// resolved.
path_parts split_path(std::string_view p) {
  path_parts out;
  out.absolute = p.starts_with('/');
  size_t i = 0;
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

bool valid_utf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    const size_t n = decode_utf8(s, 0, cp);
    if (n == 0 || !unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Back up to the lead byte of the last code point (at most 3 continuation bytes).
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    const size_t n = decode_utf8(s, start, cp);
    // The decoded code point must end exactly at the end of the text; a space followed by a stray
    // 0x80 fails this and stays.
    if (n == 0 || start + n != s.size() || !unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// Returns the trimmed text as it was spelled: case, braces and the urn prefix are kept, so one
// UUID can come back in several forms.
result<std::string> validate_meeting_id(std::string_view id) {
  const std::string_view trimmed = trim_unicode_space(id);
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
  if (!valid_utf8(stem)) return fail("meetings", "Invalid meeting audio path");

  std::string_view id = stem;
  if (id.starts_with("candidate-"))
    id.remove_prefix(10);
  else if (id.starts_with("mix-"))
    id.remove_prefix(4);
  if (!validate_meeting_id(id)) return fail("meetings", k_invalid_id);
  // The prefix was dropped from the local view only, so the stem returned for "mix-<id>.wav" is
  // still "mix-<id>".
  return stem;
}

// "a/./b" equals "a//b", but "/a" differs from "a", and "a/../b" from "b".
bool same_path_components(std::string_view a, std::string_view b) { return split_path(a) == split_path(b); }

}  // namespace qbk::meetings
