#include <fmt/format.h>

#include "common/files.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace qbk::platform {

result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // Hidden and ending in .tmp, so nothing that lists the folder for its own
  // files (meeting records, recordings) ever takes it for one.
  const auto tmp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), random_hex(8));
  return common::write_via_temp(path, tmp, bytes, mode);
}

}  // namespace qbk::platform
