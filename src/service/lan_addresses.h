#pragma once
// The host name and the IPv4 addresses under which this PC is offered on the local network: what the server
// certificate names, what GET /api/lan lists and what the share dialog hands out.
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_adapters.h"

namespace vorn::service {

using platform::Ipv4;

struct LanHostAddresses {
  std::string host;             // lan_host_name()
  std::vector<Ipv4> addresses;  // offered addresses, ascending by their four octets, no duplicates
};

// The IPv4 addresses of the adapters that are up and hardware interfaces; when the adapter list fails or
// yields no address at all, the addresses the host name resolves to. Only offered addresses are kept.
LanHostAddresses lan_host_addresses();

// Not 0.0.0.0, not 127.x.x.x, not 169.254.x.x.
bool is_offered_lan_address(const Ipv4& address);

std::string ipv4_text(const Ipv4& address);

// The host name, then each address in dotted-decimal form, joined by "," ("office-pc,192.168.1.20").
std::string lan_names_text(std::string_view host, const std::vector<Ipv4>& addresses);

// Whether the host name may stand in a certificate's DNS names and in an address a browser opens: labels of
// ASCII letters, digits and hyphens (1 to 63 each, no hyphen at either end), 253 characters at most. A PC
// whose name has other characters (CJK, an underscore) keeps it in the certificate's common name only.
bool is_dns_host_name(std::string_view host);

}  // namespace vorn::service
