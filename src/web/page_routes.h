#pragma once
// The pages of the browser UI and the public routes around them: the signed-in page, the login page, the
// certificate help page and download, the workbench redirect and the tray's restart preflight. The dealer
// branding's routes belong to the cloud folder (cloud/brand_routes.h).
#include <string_view>
#include <vector>

#include "web/router.h"

namespace vorn::web {

// GET / with a session (any query): the signed-in page.
Result<std::optional<HttpReply>> handle_app_page(RouteCall& call);
// GET /login: the login page without a session; "302 Found" to "/" with one.
Result<std::optional<HttpReply>> handle_login_page(RouteCall& call);
// GET /lan/help (raw target): the static page on installing the local root certificate.
Result<std::optional<HttpReply>> handle_lan_help(RouteCall& call);
// GET /attendance-workbench: "302 Found" to "/#attendance/daily" when the query's view is exactly "daily",
// else to "/#attendance/schedule".
Result<std::optional<HttpReply>> handle_workbench_redirect(RouteCall& call);
// GET /lan/ca.cer (raw target): the root certificate as an attachment vorn-access-root.cer with a head of its
// own; 404 "尚未產生憑證" while there is none.
Result<std::optional<HttpReply>> handle_lan_certificate(RouteCall& call);
// GET /api/tray/restart-preflight (loopback only, checked by the pipeline):
// {"can_restart":B,"ok":true,"reason":"..."}, reason "" when nothing busy would be cut off by a restart.
Result<std::optional<HttpReply>> handle_tray_restart_preflight(RouteCall& call);

// A binary body with the short head of downloads, written here: no frame or referrer headers, nothing but what a
// file needs (Content-Disposition only when disposition is not empty).
Result<std::optional<HttpReply>> write_binary(RouteCall& call, std::string_view content_type,
                                              std::string_view disposition, const std::vector<unsigned char>& bytes);

// The reply of a tray route: the JSON text with "200 OK", "application/json; charset=utf-8" and
// "Cache-Control: no-store", written here; an error as "503 Service Unavailable" with "狀態暫時無法讀取".
Result<std::optional<HttpReply>> tray_json_reply(RouteCall& call, const Result<std::string>& outcome);

}  // namespace vorn::web
