#pragma once
// The LAN HTTPS settings and host name as the request handler and the local listener read them. The LAN
// listener itself grows in this folder; these two readers are a part library because the web server, which
// the service host starts, needs them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace vorn::service {

inline constexpr std::uint16_t kDefaultLanHttpsPort = 8443;

struct LanSettings {
  bool enabled = false;
  std::uint16_t port = kDefaultLanHttpsPort;
};

// lan_https_enabled ("1" is on) and lan_https_port (8443 when absent, unreadable or not a 16-bit number).
LanSettings lan_settings(core::Db& db);

// The computer's name as the LAN listener uses it: COMPUTERNAME, else HOSTNAME, else "localhost", ASCII
// lower-cased.
std::string lan_host_name();

// The DER bytes of the local root certificate (ca.der in the data folder, the database file's folder); none
// while no certificate has been generated or when the file cannot be read.
std::optional<std::vector<unsigned char>> read_lan_ca_certificate(const std::string& db_path);

}  // namespace vorn::service
