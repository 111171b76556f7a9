#pragma once
// Child processes: a program started with its arguments as a list (no shell ever parses them), its standard input
// empty, its standard output and standard error captured, and a time-out after which it is killed.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vorn::platform {

struct ProcessOutput {
  int exit_code = -1;  // -1 when the program was killed or ended by a signal
  bool timed_out = false;
  std::string out;  // standard output, at most kProcessOutputCap bytes kept
  std::string err;  // standard error, the same cap
};

inline constexpr std::size_t kProcessOutputCap = 1 << 20;

// Runs the program (a path, or a bare name looked up in PATH) with the arguments and waits at most timeout_ms
// of real time for it to end; past that it is killed and timed_out is set. Fails with the system's text and
// " (os error N)" when the program cannot be started.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  std::int64_t timeout_ms);

}  // namespace vorn::platform
