#include "app/web_wiring.h"

#include "auth/hooks.h"

namespace vorn::app {

namespace {
// Stand-in for the controller registry's seeding: reports success and stores nothing.
Result<void> seed_configured_devices(core::Db&, std::span<const web::DeviceArg>) { return {}; }
}  // namespace

web::AuthHooks server_auth_hooks() { return auth::account_hooks(); }

web::ServerCompanions server_companions() {
  web::ServerCompanions c;
  c.seed_configured_devices = seed_configured_devices;
  return c;
}

}  // namespace vorn::app
