#include "platform/native.h"

namespace vorn::platform::native {

// The system's own PING.EXE, from the system folder, takes the Windows arguments and writes the Windows reply lines.
PingCall system_ping_call(const std::vector<std::string>& windows_args, const std::string&, std::int64_t,
                          const std::string&) {
  return {"PING.EXE", windows_args, false, true};
}

}  // namespace vorn::platform::native
