#include "branch/ws.h"

#include <openssl/evp.h>

#include "controller/link_error.h"
#include "core/base64.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace vorn::branch {

namespace {

using controller::LinkKind;
using controller::link_fail;

constexpr const char* kFragmented = "不支援分段或擴充的訊框";
constexpr const char* kTooLarge = "訊框過大";

Result<std::size_t> recv_some(platform::SocketHandle fd, char* out, std::size_t n) {
  auto got = platform::receive_some(fd, out, n);
  if (!got) return std::unexpected(controller::os_link_error(got.error().code));
  return *got;
}

// What the header of the frame at the front of the buffer says, when enough of it is there.
struct FrameHeader {
  std::size_t header = 0;  // bytes before the payload, the mask key included
  std::uint64_t length = 0;
  bool masked = false;
};

Result<std::optional<FrameHeader>> read_header(std::string_view b) {
  if (b.size() < 2) return std::optional<FrameHeader>{};
  const auto b0 = static_cast<std::uint8_t>(b[0]);
  const auto b1 = static_cast<std::uint8_t>(b[1]);
  if ((b0 & 0x80) == 0 || (b0 & 0x70) != 0) return link_fail(LinkKind::invalid_data, kFragmented);
  FrameHeader h;
  h.masked = (b1 & 0x80) != 0;
  const std::uint8_t l7 = b1 & 0x7F;
  if (l7 == 126) {
    if (b.size() < 4) return std::optional<FrameHeader>{};
    h.length = static_cast<std::uint64_t>(static_cast<std::uint8_t>(b[2])) << 8 | static_cast<std::uint8_t>(b[3]);
    h.header = 4;
  } else if (l7 == 127) {
    if (b.size() < 10) return std::optional<FrameHeader>{};
    for (int i = 2; i < 10; ++i) h.length = h.length << 8 | static_cast<std::uint8_t>(b[i]);
    h.header = 10;
  } else {
    h.length = l7;
    h.header = 2;
  }
  if (h.length > kWsMaxPayload) return link_fail(LinkKind::invalid_data, kTooLarge);
  if (h.masked) h.header += 4;
  return std::optional<FrameHeader>{h};
}

WsFrame take_frame(std::string_view b, const FrameHeader& h) {
  WsFrame f;
  f.opcode = static_cast<std::uint8_t>(b[0]) & 0x0F;
  f.payload.assign(b.substr(h.header, static_cast<std::size_t>(h.length)));
  if (h.masked) {
    const char* key = b.data() + h.header - 4;
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i % 4];
  }
  return f;
}

}  // namespace

Result<void> send_all_bytes(platform::SocketHandle fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto n = platform::send_some(fd, bytes.data() + sent, bytes.size() - sent);
    if (!n) return std::unexpected(controller::os_link_error(n.error().code));
    if (*n == 0) return link_fail(LinkKind::aborted, "連線已結束");
    sent += *n;
  }
  return {};
}

std::string encode_ws_frame(std::uint8_t opcode, std::string_view payload, std::optional<WsMaskKey> mask) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame += static_cast<char>(0x80 | opcode);
  const std::uint8_t m = mask ? 0x80 : 0;
  const std::uint64_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(m | length);
  } else if (length < 65536) {
    frame += static_cast<char>(m | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(m | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  if (!mask) {
    frame.append(payload);
    return frame;
  }
  for (std::uint8_t k : *mask) frame += static_cast<char>(k);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ (*mask)[i % 4]);
  return frame;
}

Result<void> write_ws_frame_tcp(platform::SocketHandle fd, std::uint8_t opcode, std::string_view payload) {
  return send_all_bytes(fd, encode_ws_frame(opcode, payload));
}

Result<void> write_masked_ws_frame(platform::SocketHandle fd, std::uint8_t opcode, std::string_view payload, std::uint32_t mask_key) {
  const WsMaskKey key = {static_cast<std::uint8_t>(mask_key >> 24), static_cast<std::uint8_t>(mask_key >> 16),
                         static_cast<std::uint8_t>(mask_key >> 8), static_cast<std::uint8_t>(mask_key)};
  return send_all_bytes(fd, encode_ws_frame(opcode, payload, key));
}

Result<std::optional<WsFrame>> parse_ws_frame(std::string& buffer) {
  auto header = TRY(read_header(buffer));
  if (!header) return std::optional<WsFrame>{};
  const std::size_t total = header->header + static_cast<std::size_t>(header->length);
  if (buffer.size() < total) return std::optional<WsFrame>{};
  WsFrame frame = take_frame(buffer, *header);
  buffer.erase(0, total);
  return std::optional<WsFrame>{std::move(frame)};
}

Result<WsFrame> read_ws_frame(platform::SocketHandle fd, std::size_t max_payload) {
  // Reads only the bytes of this frame, so nothing of the next one is taken from the socket.
  std::string buffer;
  std::size_t want = 2;
  for (;;) {
    while (buffer.size() < want) {
      char chunk[8192];
      const std::size_t n = TRY(recv_some(fd, chunk, std::min(sizeof chunk, want - buffer.size())));
      if (n == 0) return link_fail(LinkKind::eof, "連線已結束");
      buffer.append(chunk, n);
    }
    auto header = TRY(read_header(buffer));
    if (!header) {
      want = buffer.size() + 1;
      continue;
    }
    if (header->length > max_payload) return link_fail(LinkKind::invalid_data, kTooLarge);
    const std::size_t total = header->header + static_cast<std::size_t>(header->length);
    if (buffer.size() < total) {
      want = total;
      continue;
    }
    return take_frame(buffer, *header);
  }
}

std::string ws_accept_key(std::string_view client_key) {
  std::string text(core::trim_ascii(client_key));
  text.append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  return core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::optional<std::string> http_header_value(std::string_view head, std::string_view name) {
  bool first = true;
  for (std::string_view line : core::split(head, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;  // the request or status line
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (core::iequals_ascii(core::trim_ascii(line.substr(0, colon)), name)) {
      return std::string(core::trim_ascii(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

Result<HttpHead> read_http_head(platform::SocketHandle fd, std::optional<std::int64_t> deadline_ms) {
  std::string buffer;
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) return HttpHead{buffer.substr(0, end + 4), buffer.substr(end + 4)};
    if (buffer.size() > kHttpHeadLimit) return link_fail(LinkKind::invalid_data, "標頭過長");
    char chunk[2048];
    auto got = recv_some(fd, chunk, sizeof chunk);
    if (!got && deadline_ms && is_read_timeout(got.error()) && platform::steady_ms() <= *deadline_ms) continue;
    const std::size_t n = TRY(std::move(got));
    if (n == 0) return link_fail(LinkKind::eof, "連線在標頭結束前中斷");
    buffer.append(chunk, n);
  }
}

bool is_read_timeout(const Error& e) {
  const LinkKind kind = controller::link_kind(e);
  return kind == LinkKind::would_block || kind == LinkKind::timed_out;
}

}  // namespace vorn::branch
