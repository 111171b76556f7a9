#pragma once
// The import page's two routes of the collection hold a legacy install import leaves (first stage, after the
// route gate): its status, and the confirmation that lifts it once the legacy server program has stopped.
#include "web/router.h"

namespace vorn::service {

// GET /api/legacy/install/collection-status: {"ok":true,"collection_paused":B}.
Result<std::optional<web::HttpReply>> handle_legacy_collection_status_route(web::RouteCall& call);
// POST /api/legacy/install/confirm-collection: while VorIvurer.exe runs, or the program list cannot be read, the
// hold stays (409 or 503 with legacy_server_refusal's text); otherwise the hold is lifted (200) or the refusal
// answered with 409.
Result<std::optional<web::HttpReply>> handle_legacy_collection_confirm_route(web::RouteCall& call);

}  // namespace vorn::service
