/*
 * Lower-cases a UTF-8 string through UTF-16 with ICU's full mapping, using buffers local to the
 * call. Text that is not valid UTF-8, or on which an ICU step fails, gets only A to Z lowered and
 * keeps its other bytes, so the caller receives a string either way.
 */
#include "platform/unicode_case.hpp"

#include <cstdint>
#include <vector>

#include <unicode/ustring.h>

#include "common/text.hpp"

namespace qbk::platform {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string utf8_lower(std::string_view text) {
  if (text.empty()) return {};
  if (!common::valid_utf8(text)) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t units = 0;
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &units, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  std::vector<UChar> lower(static_cast<std::size_t>(units) + 16);
  std::int32_t lower_units = 0;
  for (;;) {
    // Cleared on each pass, because ICU does nothing when entered with a failure status.
    status = U_ZERO_ERROR;
    // The root locale ("") gives the language-neutral mapping.
    lower_units = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), units, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    lower.resize(static_cast<std::size_t>(lower_units));
  }
  if (U_FAILURE(status)) return ascii_lower(text);
  // Three bytes a unit plus the terminator: 3 units of "abc" reserve 10 bytes, cut to 3 below.
  std::string out(static_cast<std::size_t>(lower_units) * 3 + 1, '\0');
  std::int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &bytes, lower.data(), lower_units, &status);
  if (U_FAILURE(status)) return ascii_lower(text);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

}  // namespace qbk::platform
