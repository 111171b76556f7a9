#pragma once
// The cloud account routes of the settings page: GET /api/cloud and POST /api/cloud/register, /verify, /resend,
// /contact, /custom-host, /remote and /sync (second stage, after the route gate's system word; the remote listener
// refuses register, verify, resend, remote and custom-host before they get here). POST /api/cloud/support switches
// the accounts' support sessions, so it belongs to the accounts (auth/auth_routes.h).
#include "web/router.h"

namespace vorn::cloud {

using CloudRouteReply = Result<std::optional<web::HttpReply>>;

CloudRouteReply handle_cloud_status_route(web::RouteCall& call);
CloudRouteReply handle_cloud_register_route(web::RouteCall& call);
CloudRouteReply handle_cloud_verify_route(web::RouteCall& call);
CloudRouteReply handle_cloud_resend_route(web::RouteCall& call);
CloudRouteReply handle_cloud_contact_route(web::RouteCall& call);
CloudRouteReply handle_cloud_custom_host_route(web::RouteCall& call);
CloudRouteReply handle_cloud_remote_route(web::RouteCall& call);
CloudRouteReply handle_cloud_sync_route(web::RouteCall& call);

// The cloud backup routes of the backup page (cloud_backup_routes.cpp): GET /api/backups/cloud and POST
// /api/backups/cloud/settings, /upload and /fetch, each also checking the system word itself ("403 Forbidden",
// "需要管理者權限"; the remote listener refuses the settings before they get here); and the dealer lookup of the
// sign-up form, GET /api/cloud/dealer?code=… (the route gate's system word).
CloudRouteReply handle_cloud_backup_status_route(web::RouteCall& call);
CloudRouteReply handle_cloud_backup_settings_route(web::RouteCall& call);
CloudRouteReply handle_cloud_backup_upload_route(web::RouteCall& call);
CloudRouteReply handle_cloud_backup_fetch_route(web::RouteCall& call);
CloudRouteReply handle_cloud_dealer_route(web::RouteCall& call);

}  // namespace vorn::cloud
