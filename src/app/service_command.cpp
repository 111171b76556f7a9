// service: what the Windows service manager starts. It stores its arguments for the service entry and hands the
// process to the manager; the entry then brings the system up as serve does, with the additions of service mode
// (the registry values, the update checker, the install-folder companions), and runs until it is stopped.
#include <memory>
#include <optional>

#include "app/collection_wiring.h"
#include "app/commands.h"
#include "app/routes.h"
#include "app/server_lock.h"
#include "app/web_wiring.h"
#include "cloud/update_checker.h"
#include "controller/collection_hold.h"
#include "core/change_watch.h"
#include "core/cli.h"
#include "core/database.h"
#include "platform/clock.h"
#include "platform/service_control.h"
#include "platform/thread.h"
#include "service/companions.h"
#include "service/service_host.h"
#include "web/local_http.h"
#include "web/server.h"

namespace vorn::app {

namespace {

constexpr std::int64_t kParkStepMs = 3'600'000;

service::ServiceStart service_start() {
  service::ServiceStart s;
  s.open_database = [](const std::string& path) -> Result<core::Db> {
    // One server per database, as under serve: held until the process ends.
    static std::optional<platform::ExclusiveFileLock> server_lock;
    if (!server_lock) server_lock.emplace(TRY(take_server_lock(path)));
    auto db = TRY(core::open_database(path));
    core::watch_only(sqlite3_db_filename(db.raw(), "main"));
    return db;
  };
  s.restore_collection_hold = [](core::Db& db) -> Result<void> {
    controller::set_collection_hold_flag(TRY(controller::restore_collection_held(db)));
    return {};
  };
  s.seed_configured_devices = [](core::Db& db) { return server_companions().seed_configured_devices(db, {}); };
  s.bind_local_http = [](core::Db& db, const std::string& path, const std::optional<std::string>& listen) {
    return web::bind_local_http(db, path, listen);
  };
  s.start_workers = [](const std::string& path, web::TcpListener listener) -> Result<void> {
    TRY(start_worker_threads(path));
    // Only the service updates itself.
    TRY(platform::spawn_detached([path] { cloud::run_update_checker(path); }));
    auto shared = std::make_shared<web::TcpListener>(std::move(listener));
    TRY(platform::spawn_detached([path, shared] {
      (void)web::run_http_server(std::move(*shared), path, {}, server_companions());
    }));
    return {};
  };
  s.write_companions = service::write_companions;
  s.wait_forever = [] {
    while (true) platform::sleep_ms(kParkStepMs);
  };
  return s;
}

}  // namespace

Result<void> cmd_service(Args args) {
  Args rest = args.subspan(1);
  service::set_service_arguments({args[0], core::parse_listen_arg(rest)});
  web::set_auth_hooks(server_auth_hooks());
  install_program_routes();
  auto dispatched = platform::run_service_dispatcher(service::kServiceName, [] { service::service_main(service_start()); });
  if (!dispatched) return fail("無法連上 Windows 服務管理員；此命令只能由服務啟動，請改用 serve 或 tools/install_service.ps1");
  // The service has stopped: end here, so no destructor runs under a worker thread that is still alive.
  platform::exit_process(0);
  return {};
}

}  // namespace vorn::app
