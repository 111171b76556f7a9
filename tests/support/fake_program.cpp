/*
 * Stands shell scripts in for real programs and tells how they were called. A script records its
 * arguments in a file beside it, which fake_program_args splits into lines, while PathOverride
 * makes the script's folder the whole of PATH.
 */
#include "support/fake_program.h"

#include <sstream>

#include "platform/environment.h"
#include "platform/files.h"
#include "support/file_bytes.h"

namespace vorn::test {

void write_fake_program(const std::filesystem::path& folder, const std::string& name, const std::string& out,
                        int code) {
  const std::filesystem::path script = folder / name;
  const std::filesystem::path args = folder / (name + ".args");
  std::ostringstream text;
  // The text becomes printf's format inside single quotes, so out must hold no single quote, and a
  // % in it starts a conversion.
  text << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << platform::path_utf8(args) << "'\nprintf '" << out
       << "'\nexit " << code << "\n";
  (void)platform::write_file_atomic(script, text.str(), platform::FileAccess::program);
}

std::vector<std::string> fake_program_args(const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::string> lines;
  std::string text = read_bytes(folder / (name + ".args"));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // Text after the last newline still counts as a line: "a\nb" gives "a" and "b".
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

PathOverride::PathOverride(const std::filesystem::path& folder) {
  saved_ = platform::get_environment_variable("PATH").value_or("");
  platform::set_environment_variable("PATH", platform::path_utf8(folder));
}

PathOverride::~PathOverride() { platform::set_environment_variable("PATH", saved_); }

}  // namespace vorn::test
