#pragma once
// The cloud backup routes of the backup page: GET /api/backups/cloud and POST /api/backups/cloud/settings,
// /upload and /fetch (second stage; each also checks the system word itself, "403 Forbidden" with
// "需要管理者權限"; the remote listener refuses the settings before it gets here), and the dealer lookup of the
// sign-up form, GET /api/cloud/dealer?code=… (the route gate's system word).
#include "web/router.h"

namespace vorn::cloud {

using CloudBackupRouteReply = Result<std::optional<web::HttpReply>>;

CloudBackupRouteReply handle_cloud_backup_status_route(web::RouteCall& call);
CloudBackupRouteReply handle_cloud_backup_settings_route(web::RouteCall& call);
CloudBackupRouteReply handle_cloud_backup_upload_route(web::RouteCall& call);
CloudBackupRouteReply handle_cloud_backup_fetch_route(web::RouteCall& call);
CloudBackupRouteReply handle_cloud_dealer_route(web::RouteCall& call);

}  // namespace vorn::cloud
