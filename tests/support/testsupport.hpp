#pragma once
// Helpers shared by the test binaries: fixture paths and scratch folders.
#include <filesystem>
#include <string>

namespace qv::test {

// The project's root folder (fixtures live under tests/data).
std::filesystem::path source_root();
std::filesystem::path data_path(const std::string& relative);
std::string read_file(const std::filesystem::path& path);

// A fresh folder under the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test
