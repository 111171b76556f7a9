#include "web/lan_settings.h"

#include <cstdlib>

#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/read_file.h"

namespace vorn::web {

namespace {
constexpr std::uint16_t kLowestLanPort = 1024;
}  // namespace

LanSettings lan_settings(core::Db& db) {
  LanSettings s;
  if (auto v = core::get_setting(db, "lan_https_enabled"); v && *v) s.enabled = **v == "1";
  if (auto v = core::get_setting(db, "lan_https_port"); v && *v) {
    if (auto port = core::parse_int<std::uint16_t>(**v); port && *port >= kLowestLanPort) s.port = *port;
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

std::filesystem::path lan_cert_folder(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  if (folder.empty()) folder = ".";
  return folder / "lan-https";
}

std::optional<std::vector<unsigned char>> read_lan_root_certificate(const std::string& db_path) {
  auto bytes = platform::read_file(lan_cert_folder(db_path) / "ca.der");
  if (!bytes) return std::nullopt;
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

}  // namespace vorn::web
