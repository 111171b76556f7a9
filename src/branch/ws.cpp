#include "branch/ws.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace vorn::branch {

namespace {

Result<void> send_all(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(platform::os_error_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> recv_all(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return fail("連線已結束");
    if (r < 0) return fail(platform::os_error_text(errno));
    got += static_cast<std::size_t>(r);
  }
  return {};
}

std::string frame_header(std::uint8_t opcode, std::size_t length, bool masked) {
  std::string h;
  h += static_cast<char>(0x80 | (opcode & 0x0F));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (length < 126) {
    h += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    h += static_cast<char>(mask_bit | 126);
    h += static_cast<char>(length >> 8);
    h += static_cast<char>(length & 0xFF);
  } else {
    h += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xFF);
  }
  return h;
}

}  // namespace

Result<void> write_ws_frame_tcp(int fd, std::uint8_t opcode, std::string_view payload) {
  std::string frame = frame_header(opcode, payload.size(), false);
  frame.append(payload);
  return send_all(fd, frame);
}

Result<void> write_masked_ws_frame(int fd, std::uint8_t opcode, std::string_view payload, std::uint32_t mask_key) {
  std::string frame = frame_header(opcode, payload.size(), true);
  const char key[4] = {static_cast<char>(mask_key >> 24), static_cast<char>(mask_key >> 16),
                       static_cast<char>(mask_key >> 8), static_cast<char>(mask_key)};
  frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return send_all(fd, frame);
}

Result<WsFrame> read_ws_frame(int fd, std::size_t max_payload) {
  unsigned char head[2];
  TRY(recv_all(fd, reinterpret_cast<char*>(head), 2));
  WsFrame frame;
  frame.fin = (head[0] & 0x80) != 0;
  frame.opcode = head[0] & 0x0F;
  bool masked = (head[1] & 0x80) != 0;
  std::uint64_t length = head[1] & 0x7F;
  if (length == 126 || length == 127) {
    unsigned char ext[8];
    std::size_t n = length == 126 ? 2 : 8;
    TRY(recv_all(fd, reinterpret_cast<char*>(ext), n));
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = length << 8 | ext[i];
  }
  if (length > max_payload) return fail("分店連線的訊框過大");
  char key[4] = {};
  if (masked) TRY(recv_all(fd, key, 4));
  frame.payload.resize(static_cast<std::size_t>(length));
  TRY(recv_all(fd, frame.payload.data(), frame.payload.size()));
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
  }
  return frame;
}

}  // namespace vorn::branch
