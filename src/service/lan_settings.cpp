#include "service/lan_settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"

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
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(name);
    if (v && *v) return core::to_lower_ascii(v);
  }
  return "localhost";
}

std::optional<std::vector<unsigned char>> read_lan_ca_certificate(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  std::ifstream in(folder.empty() ? std::filesystem::path("ca.der") : folder / "ca.der", std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace vorn::service
