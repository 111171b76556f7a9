/*
 * Both functions funnel into run_process_with: run_process passes no input on, and
 * run_process_with_input packs the input and time-out into ProcessOptions, leaving the working
 * folder, environment and output cap at their defaults.
 */
#include "platform/process.h"

namespace vorn::platform {

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  std::int64_t timeout_ms) {
  return run_process_with_input(program, args, std::nullopt, timeout_ms);
}

Result<ProcessOutput> run_process_with_input(const std::string& program, const std::vector<std::string>& args,
                                             const std::optional<std::string>& input, std::int64_t timeout_ms) {
  ProcessOptions options;
  options.input = input;
  options.timeout_ms = timeout_ms;
  return run_process_with(program, args, options);
}

}  // namespace vorn::platform
