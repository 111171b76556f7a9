/*
 * Decides whether a request really came through the one configured reverse proxy. The settings
 * come from two environment variables and count only if both are valid. forwarded_client then
 * compares the socket's peer and the forwarding headers with them, while has_forwarding_header
 * just reports that such headers exist.
 */
#include "web/proxy.h"

#include <cstdlib>

#include "core/parse.h"
#include "core/text.h"

namespace vorn::web {

namespace {
bool ascii_only(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool valid_port(std::string_view p) {
  auto n = core::parse_int<std::uint32_t>(p);
  return n && *n >= 1 && *n <= 65535;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters, digits and inner hyphens only: "a-b" passes as a label, "-ab" and "a_b" do not.
bool valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (std::string_view label : core::split(host, '.')) {
    if (label.empty() || label.size() > 63) return false;
    if (!alnum(label.front()) || !alnum(label.back())) return false;
    for (char c : label)
      if (!alnum(c) && c != '-') return false;
  }
  return true;
}

// An IPv6 address needs brackets, as in "[::1]:443", because without them the first colon is taken
// as the start of the port.
bool valid_public_host(std::string_view v) {
  if (v.find('[') != std::string_view::npos) {
    if (v.front() != '[') return false;
    auto close = v.find(']');
    if (close == std::string_view::npos) return false;
    auto ip = parse_ip(v.substr(1, close - 1));
    if (!ip || !ip->v6) return false;
    std::string_view rest = v.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && valid_port(rest.substr(1));
  }
  std::string_view host = v;
  auto colon = v.find(':');
  if (colon != std::string_view::npos) {
    host = v.substr(0, colon);
    if (!valid_port(v.substr(colon + 1))) return false;
  }
  return parse_ip(host).has_value() || valid_dns_name(host);
}

}  // namespace

// All or nothing: one missing or invalid value gives nullopt, and no request then counts as
// forwarded.
std::optional<ProxySettings> parse_proxy_settings(const char* trusted_proxy, const char* public_host) {
  if (!trusted_proxy || !public_host) return std::nullopt;
  auto ip = parse_ip(trusted_proxy);
  if (!ip) return std::nullopt;
  std::string host = core::to_lower_ascii(core::trim(public_host));
  if (host.empty() || !ascii_only(host) || !valid_public_host(host)) return std::nullopt;
  return ProxySettings{*ip, host};
}

std::optional<ProxySettings> proxy_settings() {
  return parse_proxy_settings(std::getenv("VORN_ACCESS_TRUSTED_PROXY"), std::getenv("VORN_ACCESS_PUBLIC_HOST"));
}

bool forwarded_client(const IpAddress& peer, const std::map<std::string, std::string>& headers,
                      const std::optional<ProxySettings>& settings) {
  // The peer is compared first, since another sender could write the same headers.
  if (!settings || !(peer == settings->trusted_proxy)) return false;
  auto proto = headers.find("x-forwarded-proto");
  if (proto == headers.end() || !core::iequals_ascii(proto->second, "https")) return false;
  auto host = headers.find("x-forwarded-host");
  if (host == headers.end() || !core::iequals_ascii(host->second, settings->public_host)) return false;
  auto xff = headers.find("x-forwarded-for");
  // X-Forwarded-For may be absent, but a value that is present must parse as an address.
  return xff == headers.end() || parse_ip(xff->second).has_value();
}

// Expects names in lower case, as read_head stores them. It does not ask who sent them.
bool has_forwarding_header(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers)
    if (name == "forwarded" || name.starts_with("x-forwarded-")) return true;
  return false;
}

}  // namespace vorn::web
