// Feeds page text to the meeting id and track-name checks. Besides never
// crashing, an accepted id must be a clean UUID text that cannot name
// anything but one file in the meetings folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "meeting/names.hpp"
#include "common/text.hpp"

using namespace qbk::meeting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string_view trimmed = qbk::common::trim_unicode_space(text);
  if (qbk::common::trim_unicode_space(trimmed) != trimmed) std::abort();
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) std::abort();

  if (auto id = validate_meeting_id(text)) {
    if (*id != trimmed) std::abort();
    const std::size_t n = id->size();
    if (n != 32 && n != 36 && n != 38 && n != 45) std::abort();
    if (id->find('/') != std::string::npos || id->find('\0') != std::string::npos || id->find("..") != std::string::npos)
      std::abort();
  }

  if (auto stem = meeting_track_stem(text)) {
    if (stem->find('/') != std::string_view::npos || stem->empty() || !qbk::common::valid_utf8(*stem)) std::abort();
  }

  (void)same_path_components(text, trimmed);
  return 0;
}
