#include "platform/folder_acl.h"

#include "platform/process.h"

namespace vorn::platform {

// The system's own icacls.exe, its exit code as it gives it.
Result<int> run_icacls(const std::vector<std::string>& args) {
  constexpr std::int64_t kIcaclsTimeoutMs = 120'000;
  auto run = TRY(run_process("icacls.exe", args, kIcaclsTimeoutMs));
  return run.exit_code;
}

}  // namespace vorn::platform
