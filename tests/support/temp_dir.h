#pragma once
// A fresh folder under the system's temp folder for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>

namespace vorn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The UTF-8 text of the path of name in the folder (what the program takes for a database path).
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vorn::test
