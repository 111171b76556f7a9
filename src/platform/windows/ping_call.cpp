#include "platform/native.h"

namespace vorn::platform::native {

// The system's own ping.exe takes the Windows arguments and writes the Windows reply lines.
PingCall system_ping_call(const std::vector<std::string>& windows_args, const std::string&, std::int64_t,
                          const std::string&) {
  return {"ping.exe", windows_args, false};
}

}  // namespace vorn::platform::native
