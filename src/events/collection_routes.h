#pragma once
// The routes of the operator's view of collection: the status (GET /api/ingestion), the isolation candidates
// and the isolation of one stuck event, the resolve of a held controller, and the two idle poll intervals
// (GET and POST /api/collection/settings).
#include "web/router.h"

namespace vorn::events {

Result<std::optional<web::HttpReply>> handle_ingestion(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_isolation_candidates(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_queue_resolve(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_queue_isolate(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_collection_settings(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_collection_settings_save(web::RouteCall& call);

}  // namespace vorn::events
