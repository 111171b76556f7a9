// serve: the whole server in the console. Opens the database, reads the collection hold, seeds the configured
// controllers, binds the local listener, starts the two background threads and serves the browser UI and the
// API on the main thread until the process is ended.
#include <fmt/format.h>

#include "app/commands.h"
#include "app/routes.h"
#include "app/web_wiring.h"
#include "cloud/maintenance.h"
#include "controller/address.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/parse.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "web/local_http.h"
#include "web/server.h"

namespace vorn::app {

namespace {
// The trailing address@node arguments; one without '@' or with a node outside 0..255 is skipped silently.
std::vector<web::DeviceArg> parse_device_args(Args args) {
  std::vector<web::DeviceArg> pairs;
  for (const std::string& a : args) {
    auto at = a.find('@');
    if (at == std::string::npos) continue;
    auto node = core::parse_int<std::uint8_t>(std::string_view(a).substr(at + 1));
    if (!node) continue;
    pairs.push_back({controller::normalize_device_address(std::string_view(a).substr(0, at)), *node});
  }
  return pairs;
}

std::string format_device_list(const std::vector<web::DeviceArg>& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ", ";
    out += "(\"";
    for (char c : pairs[i].address) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\", " + std::to_string(pairs[i].node) + ")";
  }
  return out + "]";
}

// Stand-in for event collection's read of the stored hold.
Result<bool> restore_collection_held(core::Db& db) {
  auto held = TRY(db.query_int("SELECT value='1' FROM app_settings WHERE key='restore_collection_hold'"));
  return held.value_or(0) == 1;
}

// Stand-ins for thread A (event queue recovery, then the workers and collection threads) and thread B (the
// cloud worker): they start and end at once until their subsystems land.
void recover_event_queue(const std::string& /*db_path*/) {}
void run_cloud_worker(const std::string& /*db_path*/) {}
}  // namespace

Result<void> cmd_serve(Args args) {
  const std::string db_path = args[0];
  Args rest = args.subspan(1);
  std::optional<std::string> listen = core::parse_listen_arg(rest);
  std::vector<web::DeviceArg> devices = parse_device_args(listen ? rest.subspan(1) : rest);
  if (!devices.empty()) platform::write_stdout("背景輪詢控制器: " + format_device_list(devices) + "\n");

  auto db = TRY(core::open_database(db_path));
  cloud::set_collection_hold(TRY(restore_collection_held(db)));
  web::ServerCompanions companions = server_companions();
  TRY(companions.seed_configured_devices(db, devices));
  web::set_auth_hooks(server_auth_hooks());
  install_program_routes();
  auto listener = TRY(web::bind_local_http(db, db_path, listen));

  TRY(platform::spawn_detached([db_path] { recover_event_queue(db_path); }));
  TRY(platform::spawn_detached([db_path] { run_cloud_worker(db_path); }));

  auto address = listener.local_address();
  if (!address) {
    listener.close();
    return std::unexpected(address.error());
  }
  platform::write_stdout("Web 介面啟動: http://" + address->text() + "\n");
  // Returns only when the server could not start.
  return web::run_http_server(std::move(listener), db_path, devices, companions);
}

}  // namespace vorn::app
