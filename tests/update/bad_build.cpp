// vorn_access_bad: a release that passes the install's self-test (its version subcommand names the offered
// version) but whose web side never comes up: as the service it reports running and listens nowhere the
// updater probes, so the updater must roll it back.
#include <string>

#include "core/database.h"
#include "platform/clock.h"
#include "platform/service_control.h"
#include "service/service_host.h"

using namespace vorn;

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "version") {
    std::puts(VORN_NEXT_VERSION);
    return 0;
  }
  if (command != "service" || argc < 3) return 2;
  service::set_service_arguments({argv[2], std::nullopt});
  auto dispatched = platform::run_service_dispatcher(service::kServiceName, [] {
    service::ServiceStart s;
    s.open_database = [](const std::string& path) { return core::open_database(path); };
    s.restore_collection_hold = [](core::Db&) -> Result<void> { return {}; };
    s.seed_configured_devices = [](core::Db&) -> Result<void> { return {}; };
    // A port of its own, which nobody is told about.
    s.bind_local_http = [](core::Db&, const std::string&, const std::optional<std::string>&) {
      return web::bind_listener(web::loopback_v4(0));
    };
    s.start_workers = [](const std::string&, web::TcpListener) -> Result<void> { return {}; };
    s.write_companions = [] {};
    s.wait_forever = [] {
      while (true) platform::sleep_ms(3'600'000);
    };
    service::service_main(s);
  });
  platform::exit_process(dispatched ? 0 : 1);
  return 0;
}
