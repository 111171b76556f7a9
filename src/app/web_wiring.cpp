/*
 * Fills the web server's hook and companion slots with functions of the account, controller,
 * people and LAN listener code, converting arguments where the two sides differ.
 */
#include "app/web_wiring.h"

#include "auth/hooks.h"
#include "controller/devices.h"
#include "people/person_deletes.h"
#include "service/lan_listener.h"

namespace vorn::app {

namespace {
Result<void> seed_configured_devices(core::Db& db, std::span<const web::DeviceArg> devices) {
  std::vector<controller::AddressNode> pairs;
  pairs.reserve(devices.size());
  for (const web::DeviceArg& d : devices) pairs.emplace_back(d.address, d.node);
  return controller::seed_configured_devices(db, pairs);
}
}  // namespace

web::AuthHooks server_auth_hooks() { return auth::account_hooks(); }

web::ServerCompanions server_companions() {
  web::ServerCompanions c;
  c.seed_configured_devices = seed_configured_devices;
  c.run_pending_deletes = people::run_pending_deletes;
  // The slot passes only the database path, so the lambda adds web::serve_lan_connection as the
  // function the listener is given.
  c.start_lan_listener = [](const std::string& db_path) { service::start_lan_listener(db_path, web::serve_lan_connection); };
  return c;
}

}  // namespace vorn::app
