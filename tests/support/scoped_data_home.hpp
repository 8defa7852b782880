// A private program folder for one test: a fresh temporary folder that
// XDG_DATA_HOME points at while the object lives. Restores the environment
// and removes the folder afterwards. Not thread-safe (it changes the
// environment); create it on the test's main thread before starting others.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qbk::test {

// A fresh empty folder under the system temp folder, removed on destruction.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one environment variable until destruction.
class scoped_env {
 public:
  scoped_env(std::string name, const std::optional<std::string>& value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class scoped_data_home {
 public:
  scoped_data_home();
  // <tmp>/data: what XDG_DATA_HOME names.
  const std::filesystem::path& data_home() const { return data_home_; }
  // <tmp>/data/Quillbrook (not created).
  std::filesystem::path program_dir() const { return data_home_ / "Quillbrook"; }
  // The temporary folder itself, for files that must lie outside the data home.
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  temp_dir dir_;
  std::filesystem::path data_home_;
  scoped_env xdg_;
};

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace qbk::test
