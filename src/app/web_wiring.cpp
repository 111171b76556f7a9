#include "app/web_wiring.h"

#include "auth/audit.h"
#include "controller/devices.h"

namespace vorn::app {

namespace {
Result<bool> needs_first_admin(core::Db& db) {
  auto none = TRY(db.query_int("SELECT COUNT(*)=0 FROM auth_accounts"));
  return none.value_or(1) != 0;
}

Result<void> seed_configured_devices(core::Db& db, std::span<const web::DeviceArg> devices) {
  std::vector<controller::AddressNode> pairs;
  pairs.reserve(devices.size());
  for (const web::DeviceArg& d : devices) pairs.emplace_back(d.address, d.node);
  return controller::seed_configured_devices(db, pairs);
}
}  // namespace

web::AuthHooks interim_auth_hooks() {
  web::AuthHooks hooks;
  hooks.needs_first_admin = needs_first_admin;
  hooks.write_audit = [](core::Db& db, std::optional<std::int64_t> actor, std::string_view action,
                         std::string_view target, std::string_view outcome) -> Result<void> {
    TRY(auth::write_audit(db, actor, action, target, outcome));
    return {};
  };
  return hooks;
}

web::ServerCompanions server_companions() {
  web::ServerCompanions c;
  c.seed_configured_devices = seed_configured_devices;
  return c;
}

}  // namespace vorn::app
