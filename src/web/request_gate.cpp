/*
 * Decides from method and target how a request takes the process-wide gate and returns the lock
 * inside a variant. The caller must keep that guard alive for as long as the request needs
 * protection.
 */
#include "web/request_gate.h"

#include <array>

namespace vorn::web {

namespace {
platform::WriterPreferringLock request_gate;

// The match is exact: "/api/legacy/backups/reset?x=1" is exclusive, but the same path with a
// trailing slash is only shared.
constexpr std::array<std::string_view, 9> kMaintenancePaths{
    "/api/legacy/backups/create", "/api/legacy/backups/import",           "/api/legacy/backups/restore",
    "/api/legacy/backups/reset",  "/api/legacy/backups/switch",           "/api/legacy/backups/confirm-collection",
    "/api/people/import/apply",   "/api/legacy/folder/apply",             "/api/legacy/install/apply",
};
}  // namespace

GateMode gate_mode(std::string_view method, std::string_view target) {
  if (method != "POST") return GateMode::none;
  // Without a '?' find gives npos, and substr then takes the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  for (std::string_view p : kMaintenancePaths)
    if (path == p) return GateMode::exclusive;
  return GateMode::shared;
}

GateGuard maintenance_gate(std::string_view method, std::string_view target) {
  switch (gate_mode(method, target)) {
    case GateMode::none:
      return std::monostate{};
    case GateMode::shared:
      return std::shared_lock(request_gate);
    case GateMode::exclusive:
      return std::unique_lock(request_gate);
  }
  return std::monostate{};
}

}  // namespace vorn::web
