/*
 * Builds controller frames and takes them apart again, with checks_of serving both directions so
 * that they agree on the check bytes. The decoders compare the buffer with the stated length
 * before they touch the payload, then verify X and S, and only then copy DATA out. The reply
 * helpers at the end build on decode_short_frame and add the tests of node, function and station.
 */
#include "controller/protocol.h"

#include <fmt/format.h>

namespace vorn::controller {

namespace {

struct Checks {
  std::uint8_t x;
  std::uint8_t s;
};

// For the payload 01 03, X goes FF, FE, FD and the sum is 4; S is then 4 + FD = 0x101, cut to 01.
Checks checks_of(ByteView payload) {
  std::uint8_t x = 0xFF;
  unsigned sum = 0;
  for (std::uint8_t b : payload) {
    x ^= b;
    sum += b;
  }
  return {x, static_cast<std::uint8_t>((sum + x) & 0xFF)};
}

// Verifies the check bytes of the payload at [from, from + n) followed by X and S.
std::expected<void, FrameError> verify_checks(ByteView b, std::size_t from, std::size_t n) {
  // The caller must have made sure that from + n + 2 bytes exist, since span indexing is not
  // bounds-checked. X is compared first, so a frame with both bytes wrong is reported as an XOR
  // mismatch.
  Checks c = checks_of(b.subspan(from, n));
  if (c.x != b[from + n]) return std::unexpected(FrameError{FrameError::Kind::XorMismatch, c.x, b[from + n]});
  if (c.s != b[from + n + 1]) {
    return std::unexpected(FrameError{FrameError::Kind::SumMismatch, c.s, b[from + n + 1]});
  }
  return {};
}

bool has_long_start(ByteView b) {
  return b.size() >= 4 && b[0] == 0xFF && b[1] == 0x00 && b[2] == 0x5A && b[3] == 0xA5;
}

}  // namespace

std::string FrameError::message() const {
  switch (kind) {
    case Kind::TooShort: return fmt::format("封包過短：{} bytes", a);
    case Kind::BadStart: return fmt::format("錯誤標頭 0x{:02X}（預期 0x7E）", a);
    case Kind::Truncated: return fmt::format("封包不完整：需 {} bytes，收到 {}", a, b);
    case Kind::XorMismatch: return fmt::format("XOR 校驗不符：計算 {:02X} 收到 {:02X}", a, b);
    case Kind::SumMismatch: return fmt::format("SUM 校驗不符：計算 {:02X} 收到 {:02X}", a, b);
  }
  return {};
}

Bytes encode_frame(std::uint8_t node, std::uint8_t func, ByteView data) {
  Bytes out;
  out.reserve(data.size() + 6);
  out.push_back(0x7E);
  // The 4 stands for NODE, FUNC, X and S: empty DATA gives L = 4 and a frame of 6 bytes. With 252
  // data bytes L would wrap to 0, which decode_short_frame rejects as too short.
  out.push_back(static_cast<std::uint8_t>((data.size() + 4) & 0xFF));
  out.push_back(node);
  out.push_back(func);
  out.insert(out.end(), data.begin(), data.end());
  // Skips the start byte and L, and has to run before X and S are appended, or they would be
  // counted in.
  Checks c = checks_of(ByteView(out).subspan(2));
  out.push_back(c.x);
  out.push_back(c.s);
  return out;
}

std::expected<Bytes, std::size_t> encode_long_frame(std::uint8_t node, ByteView data) {
  std::size_t payload = data.size() + 2;
  // The limit includes NODE and FUNC, so DATA may hold 65,531 bytes; the length field then reaches
  // 65535, the most 16 bits can carry.
  if (payload > kMaxLongPayload) return std::unexpected(payload);
  Bytes out;
  out.reserve(payload + 8);
  std::size_t len = payload + 2;
  out.insert(out.end(), {0xFF, 0x00, 0x5A, 0xA5});
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  out.push_back(static_cast<std::uint8_t>(len & 0xFF));
  out.push_back(node);
  out.push_back(kFuncLongFrame);
  out.insert(out.end(), data.begin(), data.end());
  Checks c = checks_of(ByteView(out).subspan(6));
  out.push_back(c.x);
  out.push_back(c.s);
  return out;
}

std::expected<DeviceFrame, FrameError> decode_short_frame(ByteView b) {
  using K = FrameError::Kind;
  std::size_t n = b.size();
  if (n < 6) return std::unexpected(FrameError{K::TooShort, static_cast<unsigned>(n)});
  if (b[0] != 0x7E) return std::unexpected(FrameError{K::BadStart, b[0]});
  std::size_t l = b[1];
  // Below 4 there is no room for NODE, FUNC and the check bytes, and the DATA range built at the
  // end would run backwards.
  if (l < 4) return std::unexpected(FrameError{K::TooShort, static_cast<unsigned>(l)});
  if (n < l + 2) {
    return std::unexpected(FrameError{K::Truncated, static_cast<unsigned>(l + 2), static_cast<unsigned>(n)});
  }
  if (auto ok = verify_checks(b, 2, l - 2); !ok) return std::unexpected(ok.error());
  // X sits at index L, so DATA ends just before it: with L = 6 it is bytes 4 and 5, followed by X
  // at 6 and S at 7.
  return DeviceFrame{b[2], b[3], Bytes(b.begin() + 4, b.begin() + static_cast<std::ptrdiff_t>(l))};
}

std::expected<DeviceFrame, FrameError> decode_frame(ByteView b) {
  using K = FrameError::Kind;
  std::size_t n = b.size();
  if (n == 0) return std::unexpected(FrameError{K::TooShort, 0});
  if (b[0] == 0x7E) return decode_short_frame(b);
  // Ten bytes are the smallest long frame: four start bytes, two of length, NODE, FUNC, X and S.
  // This test comes before the start bytes are looked at, so a short buffer with a wrong first
  // byte counts as too short.
  if (n < 10) return std::unexpected(FrameError{K::TooShort, static_cast<unsigned>(n)});
  if (!has_long_start(b)) return std::unexpected(FrameError{K::BadStart, b[0]});
  std::size_t len = static_cast<std::size_t>(b[4]) * 256 + b[5];
  if (len < 4) return std::unexpected(FrameError{K::TooShort, static_cast<unsigned>(len)});
  if (n < len + 6) {
    return std::unexpected(FrameError{K::Truncated, static_cast<unsigned>(len + 6), static_cast<unsigned>(n)});
  }
  if (auto ok = verify_checks(b, 6, len - 2); !ok) return std::unexpected(ok.error());
  // X sits at LEN + 4, so LEN = 4 gives empty DATA with the check bytes at 8 and 9.
  return DeviceFrame{b[6], b[7], Bytes(b.begin() + 8, b.begin() + static_cast<std::ptrdiff_t>(len + 4))};
}

// Reads only the start and the length field and checks nothing else, so a short frame with L = 0
// yields 2. None covers both a header still incomplete and bytes that start no known frame.
std::optional<std::size_t> frame_length(ByteView b) {
  if (b.empty()) return std::nullopt;
  if (b[0] == 0x7E) {
    if (b.size() == 1) return std::nullopt;
    return static_cast<std::size_t>(b[1]) + 2;
  }
  if (b.size() < 6 || !has_long_start(b)) return std::nullopt;
  return static_cast<std::size_t>(b[4]) * 256 + b[5] + 6;
}

std::string hex_dump(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

bool is_ack_reply(ByteView bytes) {
  auto f = decode_short_frame(bytes);
  return f && f->node == 0 && f->func == kFuncAck;
}

Result<DeviceFrame> check_param_reply(ByteView bytes) {
  auto f = decode_short_frame(bytes);
  if (!f) return std::unexpected(wrap_frame_error(LinkKind::invalid_data, f.error()));
  // Decoding ignores later bytes, so the exact size is compared here. Reading bytes[1] is in range
  // because a decoded frame has at least 6 bytes.
  if (f->node != 0 || f->func != kFuncDataReply || bytes.size() != static_cast<std::size_t>(bytes[1]) + 2) {
    return link_fail(LinkKind::invalid_data, "設定讀回的回應種類或長度不符");
  }
  return std::move(*f);
}

std::optional<DeviceFrame> find_station_reply(ByteView b, std::uint8_t station) {
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] != 0x7E) continue;
    std::size_t l = b[i + 1];
    // A candidate that fails moves the search on by one byte, not by its stated length, because a
    // 0x7E may be a stray or a data byte with the real frame starting inside that span.
    if (l < 4 || b.size() - i < l + 2) continue;
    auto f = decode_short_frame(b.subspan(i, l + 2));
    if (!f) continue;
    if (f->node == 0 && f->func == kFuncDataReply && !f->data.empty() && f->data[0] == station) return std::move(*f);
  }
  return std::nullopt;
}

Error wrap_frame_error(LinkKind kind, const FrameError& e) { return link_error(kind, e.message()); }

}  // namespace vorn::controller
