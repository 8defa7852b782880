// The meeting records against any text a reply or a stored file may hold:
// the readers fail only with their texts, and whatever reads is written in a
// form that reads back to the same written text (both forms).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meeting/records.hpp"

namespace mt = qbk::meeting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = mt::read_meeting_summary(text)) {
    const std::string file = mt::write_meeting_summary_file(*m);
    const std::string ipc = mt::write_meeting_summary_ipc(*m);
    auto again = mt::read_meeting_summary(file);
    if (!again || mt::write_meeting_summary_file(*again) != file) __builtin_trap();
    auto from_ipc = mt::read_meeting_summary(ipc);
    if (!from_ipc || mt::write_meeting_summary_ipc(*from_ipc) != ipc) __builtin_trap();
  }
  if (auto list = mt::read_meeting_index(text)) {
    const std::string file = mt::write_meeting_index(*list);
    auto again = mt::read_meeting_index(file);
    if (!again || mt::write_meeting_index(*again) != file) __builtin_trap();
  }
  (void)mt::read_transcribe_response(text);
  return 0;
}
