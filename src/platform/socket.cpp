#include "platform/socket.h"

namespace vorn::platform {

Result<void> send_all(SocketHandle s, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = TRY(send_some(s, bytes.data(), bytes.size()));
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(n);
  }
  return {};
}

}  // namespace vorn::platform
