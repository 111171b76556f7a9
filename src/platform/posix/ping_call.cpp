/*
 * Builds the ping command line, preferring a fixed path and otherwise leaving "ping" to the PATH
 * search.
 */
#include <unistd.h>

#include "platform/native.h"

namespace vorn::platform::native {

PingCall system_ping_call(const std::vector<std::string>&, const std::string& count, std::int64_t wait_ms,
                          const std::string& address) {
  std::string program = "ping";
  for (const char* p : {"/usr/bin/ping", "/bin/ping"}) {
    if (::access(p, X_OK) == 0) {
      program = p;
      break;
    }
  }
  // Rounded up to whole seconds: 1500 ms gives 2, 1000 ms gives 1.
  const std::string wait_s = std::to_string((wait_ms + 999) / 1000);
  return {program, {"-n", "-c", count, "-W", wait_s, "--", address}, true};
}

}  // namespace vorn::platform::native
