#include "app/collection_wiring.h"

#include "branch/host_link.h"
#include "cloud/cloud_worker.h"
#include "cloud/tunnel_manager.h"
#include "controller/devices.h"
#include "controller/health.h"
#include "controller/model_detect.h"
#include "controller/user_read.h"
#include "dashboard/notify_pass.h"
#include "platform/thread.h"
#include "service/daily_scheduler.h"
#include "sync/fingerprint_worker.h"
#include "sync/recovery.h"

namespace vorn::app {

events::CollectionHooks collection_hooks() {
  events::CollectionHooks h;
  h.device_model = [](core::Db& db, std::string_view key) -> Result<std::string> {
    return controller::device_model(db, key);
  };
  h.detect_device_model = [](std::string_view address, std::uint8_t node,
                             std::int64_t timeout_ms) -> std::optional<std::string> {
    auto model = controller::detect_device_model(address, node, timeout_ms);
    if (!model) return std::nullopt;
    return model->label;
  };
  h.record_probe_health = [](core::Db& db, std::string_view key, bool answered,
                             std::string_view detail) -> Result<void> {
    TRY(controller::record_probe_health(db, key, answered, detail));
    return {};
  };
  h.read_device_clock = [](std::string_view address, std::uint8_t node) {
    return controller::read_device_clock(address, node);
  };
  h.record_device_clock = [](core::Db& db, std::string_view key, std::optional<std::int64_t> drift,
                             std::string_view time) -> Result<void> {
    TRY(controller::record_device_clock(db, key, drift, time));
    return {};
  };
  return h;
}

events::RecoveryWorkers recovery_workers() {
  return {
      sync::recover_apply_jobs,
      sync::run_fingerprint_worker,
      service::run_daily_scheduler,
  };
}

cloud::CloudWorkerHooks cloud_worker_hooks() {
  cloud::CloudWorkerHooks hooks;
  hooks.run_remote_tunnel = cloud::run_remote_tunnel;
  hooks.run_branch_host_link = branch::run_branch_host_link;
  hooks.notify_pass = dashboard::notify_tick;
  return hooks;
}

Result<void> start_worker_threads(const std::string& db_path) {
  TRY(platform::spawn_detached(
      [db_path] { events::recover_event_queue(db_path, collection_hooks(), recovery_workers()); }));
  TRY(platform::spawn_detached([db_path] { cloud::run_cloud_worker(db_path, cloud_worker_hooks()); }));
  return {};
}

}  // namespace vorn::app
