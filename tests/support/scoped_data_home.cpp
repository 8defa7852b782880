/*
 * Gives a test its own folder and environment values and puts things back on destruction. In
 * scoped_data_home the member order matters: dir_ is built first and destroyed last, so the
 * variable is restored before the folder goes.
 */
#include "support/scoped_data_home.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qbk::test {
namespace fs = std::filesystem;

temp_dir::temp_dir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto p = fs::temp_directory_path() / ("qbk-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // False also when the folder already exists, so a name clash leads to another try.
    if (fs::create_directory(p, ec)) {
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give the owner rights back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so without the second check a link could change the rights of a
    // folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

scoped_env::scoped_env(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer. A variable that was unset
  // leaves old_ empty and is unset again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

scoped_env::~scoped_env() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

scoped_data_home::scoped_data_home()
    : data_home_(dir_.path() / "data"), xdg_("XDG_DATA_HOME", (dir_.path() / "data").string()) {
  fs::create_directories(data_home_);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("could not write " + p.string());
}

}  // namespace qbk::test
