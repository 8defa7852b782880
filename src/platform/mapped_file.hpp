// A file mapped read-only into memory: its bytes as one span without
// copying them to the heap, for a check that needs the whole file at once
// (a signature over a download of many MB). POSIX behind this header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.hpp"

namespace qbk::platform {

// Move-only; unmaps on destruction. Any thread; the bytes may be read from
// several threads at once.
class mapped_file {
 public:
  // A regular file, never through a link (the last component). Fails with
  // category "os" and the system's code.
  static result<mapped_file> open(const std::filesystem::path& path);
  mapped_file(mapped_file&& o) noexcept;
  mapped_file& operator=(mapped_file&&) = delete;
  mapped_file(const mapped_file&) = delete;
  ~mapped_file();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  mapped_file(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qbk::platform
