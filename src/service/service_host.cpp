#include "service/service_host.h"

#include <mutex>

#include "core/change_watch.h"
#include "core/connection_pool.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/registry.h"
#include "platform/service_mode.h"
#include "platform/thread.h"

namespace vorn::service {

namespace {

constexpr std::uint32_t kStartWaitHintMs = 5000;
constexpr int kStatusQueries = 60;
constexpr std::int64_t kStatusQueryPauseMs = 500;

// Both cells are written once, before the reports and the workers that read them.
std::mutex cells_mutex;
std::optional<ServiceArguments> arguments_cell;
std::optional<platform::ServiceStatusHandle> status_handle;

std::optional<platform::ServiceStatusHandle> current_handle() {
  std::lock_guard lock(cells_mutex);
  return status_handle;
}

void fail_start(const std::string& text) {
  platform::write_stderr("服務啟動失敗：" + text + "\n");
  (void)platform::write_start_error(text);
  report_service_status(platform::kServiceStopped, 1);
}

}  // namespace

void set_service_arguments(ServiceArguments arguments) {
  std::lock_guard lock(cells_mutex);
  if (!arguments_cell) arguments_cell = std::move(arguments);
}

ServiceArguments service_arguments() {
  std::lock_guard lock(cells_mutex);
  return arguments_cell.value_or(ServiceArguments{});
}

void report_service_status(std::uint32_t state, std::uint32_t win32_exit_code) {
  auto handle = current_handle();
  if (!handle) return;
  platform::ServiceStatus status;
  status.state = state;
  status.win32_exit_code = win32_exit_code;
  if (state == platform::kServiceRunning) status.controls_accepted = platform::kAcceptStop | platform::kAcceptShutdown;
  if (state == platform::kServiceStartPending || state == platform::kServiceStopPending)
    status.wait_hint_ms = kStartWaitHintMs;
  (void)platform::set_service_status(*handle, status);
}

void finish_service_stop() {
  platform::sleep_ms(kStopDelayMs);
  // Whoever acts once the service reports stopped (the update's roll-back renames a copy over the database) finds
  // no idle connection of this process holding the file.
  core::stop_keeping_connections();
  core::stop_looking_at_files();
  report_service_status(platform::kServiceStopped, 0);
  platform::exit_process(0);
}

std::uint32_t service_control_handler(std::uint32_t control) {
  switch (control) {
    case platform::kControlStop:
    case platform::kControlShutdown:
      report_service_status(platform::kServiceStopPending, 0);
      // Each control starts its own stopping thread; the first to finish ends the process.
      if (!platform::spawn_detached(finish_service_stop)) finish_service_stop();
      return 0;
    case platform::kControlInterrogate:
      return 0;
    default:
      return platform::kErrorCallNotImplemented;
  }
}

void service_main(const ServiceStart& start) {
  auto handle = platform::register_service_control_handler(kServiceName, service_control_handler);
  if (!handle) return;
  {
    std::lock_guard lock(cells_mutex);
    if (!status_handle) status_handle = *handle;
  }
  platform::set_running_as_service(true);
  report_service_status(platform::kServiceStartPending, 0);

  const ServiceArguments args = service_arguments();
  // The connection of these steps is closed before the workers start, or before a failure is reported.
  auto bring_up = [&]() -> Result<web::TcpListener> {
    auto db = TRY(start.open_database(args.db_path));
    TRY(start.restore_collection_hold(db));
    TRY(start.seed_configured_devices(db));
    return start.bind_local_http(db, args.db_path, args.listen);
  };
  auto listener = bring_up();
  if (!listener) return fail_start(listener.error().message);
  if (auto started = start.start_workers(args.db_path, std::move(*listener)); !started) {
    // A thread that cannot be started ends the process, as it does under serve.
    platform::write_stderr("服務啟動失敗：" + started.error().message + "\n");
    platform::exit_process(1);
    return;
  }
  report_service_status(platform::kServiceRunning, 0);
  (void)platform::spawn_detached(start.write_companions);
  start.wait_forever();
}

bool wait_service_state(const platform::ServiceHandle& handle, std::uint32_t wanted) {
  for (int i = 0; i < kStatusQueries; ++i) {
    auto status = platform::query_service_status(handle);
    if (status && status->state == wanted) return true;
    platform::sleep_ms(kStatusQueryPauseMs);
  }
  return false;
}

void reset_service_host_for_tests() {
  std::lock_guard lock(cells_mutex);
  arguments_cell.reset();
  status_handle.reset();
  platform::set_running_as_service(false);
}

}  // namespace vorn::service
