#pragma once
// The backup routes of the API: the restore-point list, a safety backup made by hand, the download of a point,
// the confirmation that lifts the hold a restore left, and the daily backup's schedule. Every one needs the
// permission word system ("403 Forbidden", "需要管理者權限") and works on the request's own connection.
#include "web/router.h"

namespace vorn::backup {

// GET /api/legacy/backups: the page reply; 500 with the error.
Result<std::optional<web::HttpReply>> handle_backups_page_route(web::RouteCall& call);
// POST /api/legacy/backups/create (the request gate held exclusively): 200 "已建立並驗證手動安全備份 #N。"; 500 with
// the error.
Result<std::optional<web::HttpReply>> handle_backup_create_route(web::RouteCall& call);
// GET /api/legacy/backups/download?id=N: the checked file, answered directly after its audit row; 400 "備份編號無效"
// for a missing or non-numeric id, 409 with the check's refusal.
Result<std::optional<web::HttpReply>> handle_backup_download_route(web::RouteCall& call);
// POST /api/legacy/backups/confirm-collection (the request gate held exclusively): 200 or 409 with the message.
Result<std::optional<web::HttpReply>> handle_restore_collection_confirm_route(web::RouteCall& call);
// GET /api/backups/schedule: the status; 500 with the error.
Result<std::optional<web::HttpReply>> handle_backup_schedule_route(web::RouteCall& call);
// POST /api/backups/schedule (secondary_dir, local_retention, secondary_retention): the status after the save;
// 400 with the refusal.
Result<std::optional<web::HttpReply>> handle_backup_schedule_save_route(web::RouteCall& call);

}  // namespace vorn::backup
