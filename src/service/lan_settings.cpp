/*
 * Reads the LAN switch and port, the computer's name and the root certificate; a failed read gives
 * a default or an empty result, so callers never see an error.
 */
#include "service/lan_settings.h"

#include <cstdlib>

#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::service {

LanSettings lan_settings(core::Db& db) {
  LanSettings s;
  if (auto v = core::get_setting(db, "lan_https_enabled"); v && *v) s.enabled = **v == "1";
  if (auto v = core::get_setting(db, "lan_https_port"); v && *v) {
    if (auto port = core::parse_int<std::uint16_t>(**v)) s.port = *port;
  }
  return s;
}

std::string lan_host_name() {
  // A variable that is set but empty counts as missing, so the next one is tried.
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(name);
    if (v && *v) return core::to_lower_ascii(v);
  }
  return "localhost";
}

std::optional<std::vector<unsigned char>> read_lan_ca_certificate(const std::string& db_path) {
  auto bytes = platform::read_file(platform::file_beside(db_path, "ca.der"));
  if (!bytes) return std::nullopt;
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

}  // namespace vorn::service
