#pragma once
// The notification settings screen's routes (second stage, after the route gate's system word): GET /api/notify
// (the overview), POST /api/notify/settings (the local choices; the remote listener refuses it before it gets
// here) and POST /api/notify/test (one test notification straight to the cloud service, bypassing the outbox).
#include <string>

#include "core/db.h"
#include "web/router.h"

namespace vorn::dashboard {

// Everything the screen shows, as one JSON object text; it cannot fail.
std::string notify_overview(const std::string& db_path, core::Db& db);
// "測試通知已寄到 ..." or the error text.
Result<std::string> send_test_notification(core::Db& db, const std::string& db_path);

Result<std::optional<web::HttpReply>> handle_notify_overview_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_notify_settings_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_notify_test_route(web::RouteCall& call);

}  // namespace vorn::dashboard
