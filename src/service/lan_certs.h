#pragma once
// The small certificate authority of the LAN listener: a root certificate that each phone or PC installs once,
// and a server certificate issued by it for the PC's current host name and IPv4 addresses. The files lie in the
// certificate folder (lan_cert_folder), all DER, keys PKCS#8 ECDSA P-256:
//   ca.der, ca-key.der        the root and its key; kept as long as both are there and belong together
//   server.der, server-key.der the server certificate and its key, issued anew by every regeneration
//   server-names.txt          the names text the server certificate was issued for (UTF-8, no line end)
// The folder is readable by the owner only (0700) and every file in it too (0600): anyone who can read the root's
// key can issue certificates that the installed devices trust.
//
// Regeneration and the TLS configuration build run under one process-wide mutex; every file goes to a temporary
// file first and is renamed into place; server-names.txt is removed before the server pair is replaced and
// written last, so an interrupted regeneration reads as not current and is done again.
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace vorn::service {

struct LanCertInfo {
  std::string ca_sha256;   // SHA-256 of ca.der: 32 upper-case hex pairs joined by ":"
  std::string cert_names;  // server-names.txt, empty when unreadable
  // The names text now equals cert_names, and server.der exists, parses and is valid for 30 more days.
  bool cert_current = false;
};

struct LanRegenerated {
  LanCertInfo info;
  // The root key did not belong to ca.der (or ca.der did not parse), so a new root pair was issued: every
  // device has to install the root again.
  bool root_reissued = false;
};

inline constexpr const char* kNoCertificateYet = "尚未產生憑證";
inline constexpr const char* kRootReissuedText = "根憑證與其金鑰不相符，已重新產生根憑證；每台裝置需要重新安裝根憑證";

// The state of the certificates; "尚未產生憑證" when ca.der cannot be read.
Result<LanCertInfo> read_lan_cert_info(const std::string& db_path);

// Keeps the root when ca.der and a readable ca-key.der belong together (a ca-key.der that is no key fails with
// "Could not parse key pair" and writes nothing), else issues a new root pair; then issues the server
// certificate for lan_host_addresses(), writes it, rebuilds the TLS configuration and reads the state back.
Result<LanRegenerated> handle_lan_regenerate(const std::string& db_path);

// Writes the bytes to "<path>" through a temporary file, readable by the owner only; the error text is
// "無法寫入 " + path + "：" + the system's text.
Result<void> write_cert_file(const std::filesystem::path& path, std::string_view bytes);

// Builds the TLS configuration from server.der, ca.der and server-key.der and puts it into the cache; any
// failure empties the cache.
void build_lan_tls_config(const std::string& db_path);

}  // namespace vorn::service
