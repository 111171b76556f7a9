#pragma once
// The LAN HTTPS settings, the host name and the certificate folder as the request handler and the local
// listener read them. The LAN listener itself belongs to the service host (src/service); these readers live with
// the web server, whose pipeline accepts the LAN host name and whose local port must not take the LAN port.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace vorn::web {

inline constexpr std::uint16_t kDefaultLanHttpsPort = 8443;

struct LanSettings {
  bool enabled = false;
  std::uint16_t port = kDefaultLanHttpsPort;
};

// lan_https_enabled ("1" is on) and lan_https_port (a decimal 1024 to 65535, an optional leading "+"; no row,
// an unreadable value or a number below 1024 read as 8443).
LanSettings lan_settings(core::Db& db);

// The computer's name as the LAN listener uses it: COMPUTERNAME, else HOSTNAME, else "localhost", ASCII
// lower-cased.
std::string lan_host_name();

// The folder lan-https beside the database file ("./lan-https" when the path has no folder part). It holds
// ca.der, ca-key.der, server.der, server-key.der and server-names.txt.
std::filesystem::path lan_cert_folder(const std::string& db_path);

// The DER bytes of the local root certificate (ca.der in the certificate folder); none while no certificate
// has been generated or when the file cannot be read.
std::optional<std::vector<unsigned char>> read_lan_root_certificate(const std::string& db_path);

}  // namespace vorn::web
