#pragma once
// Whether a text is an IP address literal: IPv4 in dotted-decimal form (exactly four decimal parts 0 to 255, no
// leading zeros) or IPv6 in its standard text form (hexadecimal groups, a double colon, an optional dotted IPv4
// tail; no brackets, zone index or port). Host names never pass. Nothing is trimmed.
#include <string_view>

namespace vorn::controller {

bool is_ipv4_text(std::string_view text);
bool is_ip_address_text(std::string_view text);

}  // namespace vorn::controller
