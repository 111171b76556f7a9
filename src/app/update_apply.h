#pragma once
// update-apply: the separate process that the service's update install starts from helper.exe. It stops the
// service, keeps the database and the old program, swaps in the verified staged.exe, starts the new version on
// probation, proves it through GET /api/health and otherwise puts the old program and the old database back.
// Its outcome goes into the update run row the install created; exit 0 means the site ends on a working version.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "platform/result.h"

namespace vorn::app {

namespace updater {

// Copies source to the target's ".new" staging file, then renames that over the target up to 20 times 500 ms
// apart; the target is never half written. "無法複製新版：…" / "無法更換執行檔：…". check, when given, is asked
// about the staging file before the rename; its failure removes the staging file and is returned.
Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                          const std::function<Result<void>(const std::filesystem::path& staging)>& check = {});
// Stops or starts the service VornAccess and waits for the state (about 30 s at most): "無法連上服務管理員：…",
// "無法開啟服務：…", "服務沒有在 30 秒內停止" / "服務沒有在 30 秒內啟動".
Result<void> stop_service();
Result<void> start_service();
// The same for a service of another name (a test's own).
Result<void> stop_named_service(std::string_view service_name);
Result<void> start_named_service(std::string_view service_name);
// GET /api/health at the address (a.b.c.d:port or [v6]:port; an unspecified address means 127.0.0.1): true
// only for a reply beginning "HTTP/1.1 200" that holds "version":"<version>".
bool probe_health(std::string_view address, std::string_view version);

}  // namespace updater

// The operating-system side of the updater, which the tests replace.
struct UpdaterSystem {
  std::function<Result<void>()> stop_service = updater::stop_service;
  std::function<Result<void>()> start_service = updater::start_service;
  std::function<bool(std::string_view address, std::string_view version)> probe_health = updater::probe_health;
  std::int64_t probe_pause_ms = 3000;  // through the process clock
};

struct UpdateOutcome {
  std::string state;  // "success", "failed", "rolled_back" or "rollback_failed"
  std::string detail;
  bool operator==(const UpdateOutcome&) const = default;
};

// ("failed", error + "；已啟動原版本") after starting the service again (its result ignored).
UpdateOutcome restart_after_failed_update(const UpdaterSystem& system, const std::string& error);

struct UpdateApplyRequest {
  std::string db_path;
  std::string health_address;
  std::int64_t run_id = 0;
  std::filesystem::path program;  // the installed program file
};

// The whole flow; records the outcome in the run row (a failure to record is ignored) and gives it.
UpdateOutcome apply_staged_update(const UpdateApplyRequest& request, const UpdaterSystem& system);

// update-apply <db> <health address> <run id> <program path>.
Result<void> cmd_update_apply(Args args);

}  // namespace vorn::app
