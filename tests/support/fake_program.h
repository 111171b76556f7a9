#pragma once
// Stand-ins for the Windows programs the system starts (tasklist, icacls): a shell script on a PATH of the test's
// own that records its arguments, prints a given text and exits with a given code.
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

// Writes folder/name: it writes its arguments, one a line, to folder/name.args, prints out (a printf format:
// "\\r\\n" gives CR LF) and exits with code.
void write_fake_program(const std::filesystem::path& folder, const std::string& name, const std::string& out, int code);
// The arguments of its last run, one a line; empty when it has not run.
std::vector<std::string> fake_program_args(const std::filesystem::path& folder, const std::string& name);

// PATH is the folder alone while the object lives, so a program not written there cannot be started.
class PathOverride {
 public:
  explicit PathOverride(const std::filesystem::path& folder);
  ~PathOverride();
  PathOverride(const PathOverride&) = delete;

 private:
  std::string saved_;
};

}  // namespace vorn::test
