#pragma once
// What the tray program asks the service over loopback: a status summary for its icon and menu, and, before it
// stops the service, whether controller work is running and a backup of the database. The routes' local-only
// gate is the request pipeline's.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/db.h"
#include "web/router.h"

namespace vorn::service {

// The to-do count the status shows, kept at most 29 whole seconds so the tray's polling does not collect the
// whole to-do list every time. The lock is not held while counting; of two stale callers the later store wins.
class TodoCountCache {
 public:
  // The kept count when it was made 29 whole seconds before now or less; else recount(), kept with now. When
  // the lock cannot be taken the count is made afresh and not kept.
  int count(std::int64_t now_unix_ms, const std::function<int()>& recount);

 private:
  std::mutex mutex_;
  std::optional<std::int64_t> counted_at_ms_;
  int count_ = 0;
};

// The status object (members in alphabetical order): counts {disabled, held, offline, online, paused, todos},
// devices [{name "node-name", state "online"|"offline"|"disabled"}] by node then name, ok, service_state
// "running", share (without its QR image), update (a newer offered version, else "") and version. A read
// error of the controllers or the paused count is an error.
Result<std::string> tray_status(core::Db& db, TodoCountCache& todos);

// Before the tray stops the service: {"can_close":false,"ok":true,"reason":busy text} while controller or
// update work runs (nothing written); else a backup of the database into backups/tray-close beside it, named
// close-YYYYmmdd-HHMMSS.sqlite, and {"backup":path,"can_close":true,"ok":true} or {"can_close":false,"ok":true,
// "reason":"關閉前備份失敗：…"}, each with an audit row tray_close. A database error is an error.
Result<std::string> tray_prepare_close(core::Db& db);

// GET /api/tray/status and POST /api/tray/prepare-close (loopback only, checked by the pipeline): 200 with the
// object as "application/json; charset=utf-8" and "Cache-Control: no-store", or 503 "狀態暫時無法讀取".
Result<std::optional<web::HttpReply>> handle_tray_status_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_tray_prepare_close_route(web::RouteCall& call);

}  // namespace vorn::service
