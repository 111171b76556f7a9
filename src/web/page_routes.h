#pragma once
// The pages of the browser UI and the public routes around them: the signed-in page, the login page, the
// certificate help page and download, the workbench redirect, the dealer branding and the tray's restart
// preflight.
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
// GET /api/brand: the dealer branding JSON.
Result<std::optional<HttpReply>> handle_brand(RouteCall& call);
// GET /api/brand/image: the picture named by the raw "kind=" of the target (not percent-decoded, up to the
// next "&"), with a head of its own; 404 "沒有這張圖" when there is none.
Result<std::optional<HttpReply>> handle_brand_image(RouteCall& call);
// GET /api/tray/restart-preflight (loopback only, checked by the pipeline):
// {"can_restart":B,"ok":true,"reason":"..."}, reason "" when nothing busy would be cut off by a restart.
Result<std::optional<HttpReply>> handle_tray_restart_preflight(RouteCall& call);

// The reply of a tray route: the JSON text with "200 OK", "application/json; charset=utf-8" and
// "Cache-Control: no-store", written here; an error as "503 Service Unavailable" with "狀態暫時無法讀取".
Result<std::optional<HttpReply>> tray_json_reply(RouteCall& call, const Result<std::string>& outcome);

}  // namespace vorn::web
