#pragma once
// GET /api/sync: every person's state at every controller in use, for the people screen's badges, the dashboard
// and the to-do list. The route gate decides who reaches it; the handler checks no permission word itself.
#include "web/router.h"

namespace vorn::people {

// people_sync_summary with "200 OK", or 500 with "資料讀取失敗，請稍後重試" when any read fails.
Result<std::optional<web::HttpReply>> handle_sync(web::RouteCall& call);

}  // namespace vorn::people
