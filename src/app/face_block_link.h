#pragma once
// The connection face-copy writes each face block over: a TCP connection of its own to a literal IP address and
// port (no host name, no branch address), one frame out, the reply read until the peer closes or the long frame
// it announces is complete. It takes no controller lock.
#include <cstdint>
#include <string_view>

#include "controller/protocol.h"

namespace vorn::app {

struct FaceLinkTimings {
  std::int64_t connect_timeout_ms = 3000;
  std::int64_t read_timeout_ms = 30000;  // each read
};

// The bytes received for the frame; "invalid socket address syntax" for an address that is not a literal
// "a.b.c.d:port" or "[v6]:port"; the system's text for a socket error.
Result<controller::Bytes> send_face_block_frame(std::string_view address, controller::ByteView frame,
                                                FaceLinkTimings timings = {});

}  // namespace vorn::app
