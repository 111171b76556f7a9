/*
 * Builds the two frame forms and takes them apart again. A received buffer goes through scan_frame
 * first, which looks only at the start bytes and the length; exactly that many bytes then go to
 * parse_frame, which tests the checks. In both directions the checks cover the payload from NODE
 * on, not the start or length bytes.
 */
#include "controller_sim/sim_frame.h"

namespace vorn::sim {

namespace {

// Payload 01 05 gives X = FF ^ 01 ^ 05 = FB and S = 06 + FB = 101, kept as 01.
void append_checks(Bytes& out, std::size_t payload_from) {
  std::uint8_t x = 0xFF;
  unsigned sum = 0;
  for (std::size_t i = payload_from; i < out.size(); ++i) {
    x ^= out[i];
    sum += out[i];
  }
  out.push_back(x);
  out.push_back(static_cast<std::uint8_t>(sum + x));
}

// The frame's head, its payload and room for the two checks, in one allocation.
Bytes framed(ByteView head, ByteView data) {
  Bytes out;
  out.reserve(head.size() + data.size() + 2);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

Bytes short_frame(std::uint8_t node, std::uint8_t func, ByteView data) {
  // The length byte counts NODE, FUNC and both checks besides DATA, so DATA may hold at most 251
  // bytes here.
  const std::uint8_t head[] = {0x7E, static_cast<std::uint8_t>(data.size() + 4), node, func};
  Bytes out = framed(head, data);
  append_checks(out, 2);
  return out;
}

Bytes long_frame(std::uint8_t node, std::uint8_t func, ByteView data) {
  std::size_t len = data.size() + 4;
  const std::uint8_t head[] = {0xFF, 0x00, 0x5A, 0xA5, static_cast<std::uint8_t>(len >> 8),
                               static_cast<std::uint8_t>(len), node, func};
  Bytes out = framed(head, data);
  append_checks(out, 6);
  return out;
}

Scan scan_frame(ByteView b, std::size_t& length) {
  if (b.empty()) return Scan::need_more;
  if (b[0] == 0x7E) {
    if (b.size() < 2) return Scan::need_more;
    // A length under 4 has no room for NODE, FUNC, X and S.
    if (b[1] < 4) return Scan::garbage;
    length = static_cast<std::size_t>(b[1]) + 2;
    return b.size() >= length ? Scan::frame : Scan::need_more;
  }
  static constexpr std::uint8_t kLongStart[4] = {0xFF, 0x00, 0x5A, 0xA5};
  // Compares only the bytes that have arrived, so a lone FF waits for more while FF 01 is refused
  // at once.
  for (std::size_t i = 0; i < 4 && i < b.size(); ++i) {
    if (b[i] != kLongStart[i]) return Scan::garbage;
  }
  if (b.size() < 6) return Scan::need_more;
  std::size_t len = static_cast<std::size_t>(b[4]) << 8 | b[5];
  if (len < 4) return Scan::garbage;
  length = len + 6;
  return b.size() >= length ? Scan::frame : Scan::need_more;
}

std::optional<SimFrame> parse_frame(ByteView f) {
  bool long_form = f.size() >= 10 && f[0] == 0xFF;
  std::size_t from = long_form ? 6 : 2;
  if (f.size() < from + 4) return std::nullopt;
  // n is the payload length without the two checks: a 6-byte short frame gives 2, which is NODE
  // and FUNC with empty DATA.
  std::size_t n = f.size() - from - 2;
  std::uint8_t x = 0xFF;
  unsigned sum = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    x ^= f[i];
    sum += f[i];
  }
  if (x != f[from + n] || static_cast<std::uint8_t>(sum + x) != f[from + n + 1]) return std::nullopt;
  SimFrame out;
  out.long_form = long_form;
  out.node = f[from];
  out.func = f[from + 1];
  out.data.assign(f.begin() + static_cast<std::ptrdiff_t>(from + 2), f.begin() + static_cast<std::ptrdiff_t>(from + n));
  return out;
}

std::string hex(ByteView bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace vorn::sim
