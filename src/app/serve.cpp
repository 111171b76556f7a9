// serve: the whole server in the console. Opens the database, reads the collection hold, seeds the configured
// controllers, binds the local listener, starts the two background threads and serves the browser UI and the
// API on the main thread until the process is ended.
#include <fmt/format.h>

#include "app/collection_wiring.h"
#include "app/commands.h"
#include "app/routes.h"
#include "app/server_lock.h"
#include "app/web_wiring.h"
#include "controller/address.h"
#include "controller/collection_hold.h"
#include "core/change_watch.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/parse.h"
#include "platform/console.h"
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
}  // namespace

Result<void> cmd_serve(Args args) {
  const std::string db_path = args[0];
  // Held until the process ends: a second server on this database stops here, before it does anything else.
  platform::ExclusiveFileLock server_lock = TRY(take_server_lock(db_path));
  Args rest = args.subspan(1);
  std::optional<std::string> listen = core::parse_listen_arg(rest);
  std::vector<web::DeviceArg> devices = parse_device_args(listen ? rest.subspan(1) : rest);
  if (!devices.empty()) platform::write_stdout("背景輪詢控制器: " + format_device_list(devices) + "\n");

  auto db = TRY(core::open_database(db_path));
  core::watch_only(sqlite3_db_filename(db.raw(), "main"));
  // Before any other thread exists, so no collection step can run ahead of a stored hold.
  controller::set_collection_hold_flag(TRY(controller::restore_collection_held(db)));
  web::ServerCompanions companions = server_companions();
  TRY(companions.seed_configured_devices(db, devices));
  web::set_auth_hooks(server_auth_hooks());
  install_program_routes();
  auto listener = TRY(web::bind_local_http(db, db_path, listen));

  TRY(start_worker_threads(db_path));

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
