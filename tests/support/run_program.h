#pragma once
// Runs a built program of the project as a child process and captures what it printed, for golden-output
// tests of the command line.
#include <string>
#include <vector>

namespace vorn::test {

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// The folder holding the built programs (the build folder).
std::string bin_dir();
// Runs bin_dir()/program with args; stdin_text is fed to its standard input.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdin_text = "", const std::string& cwd = "");

}  // namespace vorn::test
