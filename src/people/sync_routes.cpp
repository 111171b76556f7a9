/*
 * Wraps the summary of sync::people_sync_summary, read through the call's database, as the route's
 * reply.
 */
#include "people/sync_routes.h"

#include "sync/sync_state.h"

namespace vorn::people {

Result<std::optional<web::HttpReply>> handle_sync(web::RouteCall& call) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(sync::people_sync_summary(call.db)));
}

}  // namespace vorn::people
