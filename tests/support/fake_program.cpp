#include "support/fake_program.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/file_bytes.h"

namespace vorn::test {

void write_fake_program(const std::filesystem::path& folder, const std::string& name, const std::string& out,
                        int code) {
  const std::filesystem::path script = folder / name;
  const std::filesystem::path args = folder / (name + ".args");
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << args.string() << "'\nprintf '"
                        << out << "'\nexit " << code << "\n";
  ::chmod(script.c_str(), 0755);
}

std::vector<std::string> fake_program_args(const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::string> lines;
  std::string text = read_bytes(folder / (name + ".args"));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

PathOverride::PathOverride(const std::filesystem::path& folder) {
  const char* path = std::getenv("PATH");
  saved_ = path ? path : "";
  ::setenv("PATH", folder.c_str(), 1);
}

PathOverride::~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

}  // namespace vorn::test
