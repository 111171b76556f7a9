/*
 * Turns four typed texts into one canonical controller address and a station number. Host, port
 * and branch are each parsed to numbers and written again from them, so different spellings of one
 * controller end as the same text, and so as the same device key. The first failed check ends the
 * work.
 */
#include "controller/address_check.h"

#include <array>
#include <cstring>
#include <fmt/format.h>

#include "controller/bytes.h"
#include "core/parse.h"
#include "core/text.h"
#include "platform/socket_address.h"

namespace vorn::controller {

namespace {
// Writes the groups in lower-case hexadecimal without leading zeros: 2001:db8:0:0:1:0:0:1 becomes
// "2001:db8::1:0:0:1", the first of the two equal runs being shortened.
std::string format_ipv6(const std::array<std::uint8_t, 16>& b) {
  std::array<std::uint16_t, 8> g{};
  for (std::size_t i = 0; i < 8; ++i) g[i] = be16(b, 2 * i);
  char buf[64];
  // An IPv4-mapped address keeps its dotted tail.
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return buf;
  }
  // The longest run of two or more zero groups (the first of equal runs) becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strictly greater, so a later run of equal length does not replace the first.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // A lone zero group is written as "0".
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own ++i steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // No separator at the start or straight after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}
}  // namespace

Result<ValidatedAddress> validate_device_address(std::string_view branch_in, std::string_view host_in,
                                                 std::string_view port_in, std::string_view node_in) {
  const std::string host(core::trim_unicode_space(host_in));
  std::array<std::uint8_t, 16> v6{};
  std::array<std::uint8_t, 4> v4{};
  bool is_v4 = false;
  // The system's reading takes exactly the dotted four-part form (no leading zeros) and the standard IPv6 text
  // without brackets, zone or port; a NUL inside the text must not cut it short.
  const auto ip = host.find('\0') == std::string::npos ? platform::parse_ip(host) : std::nullopt;
  if (!ip) return fail("請填寫有效 IPv4 或 IPv6 位址");
  is_v4 = !ip->v6;
  if (is_v4) std::memcpy(v4.data(), ip->bytes.data(), 4);
  else v6 = ip->bytes;

  if (is_v4) {
    const bool unspecified = v4 == std::array<std::uint8_t, 4>{0, 0, 0, 0};
    const bool broadcast = v4 == std::array<std::uint8_t, 4>{255, 255, 255, 255};
    const bool multicast = v4[0] >= 224 && v4[0] <= 239;
    if (unspecified || broadcast || multicast) return fail("不可使用未指定、廣播或多播位址");
  } else {
    const bool unspecified = v6 == std::array<std::uint8_t, 16>{};
    if (unspecified || v6[0] == 0xFF) return fail("不可使用未指定、廣播或多播位址");
  }

  // A number above 65535 does not fit the type and fails to parse, which leaves only 0 to refuse.
  auto port = core::parse_int<std::uint16_t>(core::trim_unicode_space(port_in));
  if (!port || *port == 0) return fail("連接埠須為 1~65535");

  auto node = core::parse_int<std::uint8_t>(core::trim_unicode_space(node_in));
  // 256 fails here and gets the shorter text; 0 and 255 do parse and get the one that names the
  // broadcast station.
  if (!node) return fail("站號須為 1~254");
  if (*node == 0 || *node == 255) return fail("站號須為 1~254，不使用廣播站號");

  std::string address;
  if (is_v4) {
    address = std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
              std::to_string(v4[3]);
  } else {
    // The brackets let split_host_port tell the port from the IPv6 groups.
    address = fmt::format("[{}]", format_ipv6(v6));
  }
  address += fmt::format(":{}", *port);

  const std::string_view branch = core::trim_unicode_space(branch_in);
  // Empty or exactly "0" means no branch; "00" goes on to the parse and is refused as below 1.
  if (!branch.empty() && branch != "0") {
    auto id = core::parse_int<std::int64_t>(branch);
    if (!id || *id < 1) return fail("分店無效");
    // Written from the number, because split_branch_address takes digits only: "+7" is stored as
    // "b7/".
    address = fmt::format("b{}/{}", *id, address);
  }
  return ValidatedAddress{std::move(address), *node};
}

}  // namespace vorn::controller
