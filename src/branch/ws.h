#pragma once
// The websocket frames of a branch link, as the head office writes and reads them over the link's TCP connection.
// Frame: byte 0 = FIN (0x80) | opcode (1 text, 8 close, 9 ping, 10 pong); byte 1 = MASK (0x80) | length 0..125,
// 126 (then 16-bit length) or 127 (then 64-bit length); then the 4-byte mask key when masked; then the payload,
// XORed with the key when masked. The head office's frames are unmasked; the branch host (the client) masks.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::branch {

inline constexpr std::uint8_t kWsText = 1;
inline constexpr std::uint8_t kWsClose = 8;

// Writes one unmasked frame with FIN set and the opcode.
Result<void> write_ws_frame_tcp(int fd, std::uint8_t opcode, std::string_view payload);

struct WsFrame {
  std::uint8_t opcode = 0;
  bool fin = true;
  std::string payload;  // unmasked
};
// Reads one frame (masked or not) whose payload is at most max_payload bytes; an error at end of stream, on a
// read failure or for a larger frame.
Result<WsFrame> read_ws_frame(int fd, std::size_t max_payload);

// Writes one masked frame with FIN set (the branch host's side; tests).
Result<void> write_masked_ws_frame(int fd, std::uint8_t opcode, std::string_view payload, std::uint32_t mask_key);

}  // namespace vorn::branch
