#include "platform/folder_acl.h"

#include "platform/system_program.h"

namespace vorn::platform {

// The system's own icacls.exe, its exit code as it gives it. The folder is the one argument from outside: it must
// reach icacls as one path that is neither an option nor a pattern.
Result<int> run_icacls(const std::vector<std::string>& args) {
  constexpr std::int64_t kIcaclsTimeoutMs = 120'000;
  if (args.empty()) return fail("缺少要設定權限的資料夾");
  if (auto refused = argument_refusal(args[0], ArgumentUse::path)) return fail(*refused);
  auto run = TRY(run_system_program("icacls", args, kIcaclsTimeoutMs));
  return run.exit_code;
}

}  // namespace vorn::platform
