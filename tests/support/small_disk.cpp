/*
 * Makes writes fail for real, through a nearly full tmpfs or a file size limit, and undoes either
 * on destruction.
 */
#include "support/small_disk.hpp"

#include <sys/mount.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace qbk::test {

small_disk::small_disk(const std::filesystem::path& at, std::size_t free_bytes) : at_(at) {
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  // Rounded up to whole pages: one byte more than a page counts as two.
  const std::size_t free_pages = (free_bytes + page - 1) / page;
  // One page more than is to stay free, for the filler: "size=0" would mean
  // no limit at all.
  const std::string options = "size=" + std::to_string((free_pages + 1) * page) + ",mode=0700";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a small tmpfs (needs root): ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  std::ofstream(at / ".filler", std::ios::binary) << std::string(page, 'x');
}

scoped_file_size_limit::scoped_file_size_limit(std::size_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &old_);
  // By default SIGXFSZ ends the process; ignored, it leaves the write to fail with EFBIG.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lower = old_;
  // Only the soft limit drops, so raising it again needs no privilege.
  lower.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &lower);
}

scoped_file_size_limit::~scoped_file_size_limit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_handler_);
}

small_disk::~small_disk() {
  // MNT_DETACH unmounts even while files there are still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace qbk::test
