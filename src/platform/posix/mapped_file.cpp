#include "platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbk::platform {

result<mapped_file> mapped_file::open(const std::filesystem::path& path) {
  // O_NONBLOCK: a pipe planted under the name must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail("os", std::strerror(errno), path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail("os", std::strerror(e), path.string(), e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("os", "not a regular file", path.string(), EINVAL);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return mapped_file(nullptr, 0);  // mmap refuses a length of 0
  }
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int e = errno;
  // The mapping keeps the file; the descriptor is not needed any more.
  ::close(fd);
  if (at == MAP_FAILED) return fail("os", std::strerror(e), path.string(), e);
  // Read once front to back: the kernel may read ahead and drop what was read.
  (void)::madvise(at, size, MADV_SEQUENTIAL);
  return mapped_file(static_cast<const std::uint8_t*>(at), size);
}

mapped_file::mapped_file(mapped_file&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

mapped_file::~mapped_file() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace qbk::platform
