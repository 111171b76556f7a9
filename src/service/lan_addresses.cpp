/*
 * Gathers this PC's host name and IPv4 addresses and turns them into one comparable text.
 * lan_host_addresses filters and orders the addresses, and lan_names_text joins them in the order
 * given. The certificate code stores that text and later compares it whole, so a change to order
 * or format makes existing certificates read as not current.
 */
#include "service/lan_addresses.h"

#include <algorithm>
#include <cctype>

#include "web/lan_settings.h"

namespace vorn::service {

LanHostAddresses lan_host_addresses() {
  LanHostAddresses out;
  out.host = web::lan_host_name();
  std::vector<Ipv4> found;
  if (auto adapters = platform::list_network_adapters()) {
    for (const platform::NetworkAdapter& a : *adapters) {
      if (!a.up || !a.hardware) continue;
      found.insert(found.end(), a.ipv4.begin(), a.ipv4.end());
    }
  }
  // Tested before the filter: an adapter with only a 169.254 address counts as found, so the host
  // name is not resolved and the list ends up empty.
  if (found.empty()) found = platform::resolve_host_ipv4(out.host);
  std::erase_if(found, [](const Ipv4& a) { return !is_offered_lan_address(a); });
  std::sort(found.begin(), found.end());
  // unique drops only neighbouring repeats, so the sort must come first.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  out.addresses = std::move(found);
  return out;
}

bool is_offered_lan_address(const Ipv4& a) {
  if (a == Ipv4{0, 0, 0, 0}) return false;
  if (a[0] == 127) return false;
  return !(a[0] == 169 && a[1] == 254);
}

std::string ipv4_text(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string lan_names_text(std::string_view host, const std::vector<Ipv4>& addresses) {
  std::string out(host);
  for (const Ipv4& a : addresses) {
    out += ',';
    out += ipv4_text(a);
  }
  return out;
}

bool is_dns_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // The bound includes size() so that a trailing dot is caught: for "pc." start becomes 3, the
  // label is empty and the name is refused.
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace vorn::service
