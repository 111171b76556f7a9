#pragma once
// The backup routes of the API: the restore-point list, a safety backup made by hand, the download of a point,
// the import of a backup file and the switch to it, the full restore, clear-all, the confirmation that lifts the hold a restore left, and the daily backup's schedule. Every one needs the
// permission word system ("403 Forbidden", "需要管理者權限") and works on the request's own connection.
#include "backup/backup_schedule.h"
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
// POST /api/legacy/backups/import (raw body, header x-backup-filename; answered directly): 200 with the new point
// and its audit row database_backup_import, 400 with the refusal.
Result<std::optional<web::HttpReply>> handle_backup_import_route(web::RouteCall& call);
// POST /api/legacy/backups/switch (raw body, header x-backup-filename; answered directly): the import and the
// restore from it; 200 or 409 with the restore's message.
Result<std::optional<web::HttpReply>> handle_backup_switch_route(web::RouteCall& call);
// POST /api/legacy/backups/restore (id): 200 or 409 with the restore's message; 400 "還原點編號無效".
Result<std::optional<web::HttpReply>> handle_backup_restore_route(web::RouteCall& call);
// POST /api/legacy/backups/reset (confirm): clear-all; 200 or 409 with its message.
Result<std::optional<web::HttpReply>> handle_backup_reset_route(web::RouteCall& call);
// GET /api/backups/schedule: the status, its cloud part from the reader; 500 with the error.
Result<std::optional<web::HttpReply>> handle_backup_schedule_route(web::RouteCall& call,
                                                                   CloudBackupReader cloud_backup);
// POST /api/backups/schedule (secondary_dir, local_retention, secondary_retention): the status after the save;
// 400 with the refusal.
Result<std::optional<web::HttpReply>> handle_backup_schedule_save_route(web::RouteCall& call,
                                                                        CloudBackupReader cloud_backup);

}  // namespace vorn::backup
