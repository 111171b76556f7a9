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
// What run_program gives for a child that a crash point ended: SIGKILL's 128 + 9 on POSIX; Windows has no signal,
// and the child ends itself there with the exit code 9.
#ifdef _WIN32
inline constexpr int kCrashPointExit = 9;
#else
inline constexpr int kCrashPointExit = 128 + 9;
#endif

// Runs bin_dir()/program (or program itself, when it is a path: it holds a / or a \) with args; stdin_text is
// fed to its standard input. extra_env ("NAME=value" entries) is added to the test's environment, replacing a
// variable of the same name. A program ended by a signal gives 128 plus the signal's number, as a shell reports it.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdin_text = "", const std::string& cwd = "",
                       const std::vector<std::string>& extra_env = {});

}  // namespace vorn::test
