#include "platform/process.h"

namespace vorn::platform {

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  std::int64_t timeout_ms) {
  return run_process_with_input(program, args, std::nullopt, timeout_ms);
}

}  // namespace vorn::platform
