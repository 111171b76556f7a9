#pragma once
// The trusted reverse-proxy view: when VORN_ACCESS_TRUSTED_PROXY and VORN_ACCESS_PUBLIC_HOST are both set and
// valid, a request from that proxy that says it was https for that host is treated as reaching the system
// under the public host. Read from the environment for every request.
#include <map>
#include <optional>
#include <string>

#include "web/socket_address.h"

namespace vorn::web {

struct ProxySettings {
  IpAddress trusted_proxy;
  std::string public_host;  // trimmed, ASCII lower-cased; may carry ":port"
};

std::optional<ProxySettings> proxy_settings();
// Parses the two values as proxy_settings does (exposed for tests).
std::optional<ProxySettings> parse_proxy_settings(const char* trusted_proxy, const char* public_host);

// True only when settings are present, the peer is the trusted proxy, x-forwarded-proto is "https"
// (any case), x-forwarded-host equals the public host (any case), and x-forwarded-for is absent or one IP.
bool forwarded_client(const IpAddress& peer, const std::map<std::string, std::string>& headers,
                      const std::optional<ProxySettings>& settings);

// Whether some header is named "forwarded" or begins with "x-forwarded-".
bool has_forwarding_header(const std::map<std::string, std::string>& headers);

}  // namespace vorn::web
