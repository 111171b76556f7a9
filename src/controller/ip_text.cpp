#include "controller/ip_text.h"

#include <string>

#include "platform/socket_address.h"

namespace vorn::controller {

bool is_ipv4_text(std::string_view t) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 3) value = value * 10 + unsigned(t[i++] - '0');
    std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && t[start] == '0')) return false;
    ++parts;
    if (i == t.size()) return parts == 4;
    if (t[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool is_ip_address_text(std::string_view t) {
  if (t.find(':') == std::string_view::npos) return is_ipv4_text(t);
  // The system's reading refuses brackets, zone indexes and ports, and takes the dotted tail in the same strict
  // form.
  if (t.find('\0') != std::string_view::npos) return false;
  const auto ip = platform::parse_ip(t);
  return ip && ip->v6;
}

}  // namespace vorn::controller
