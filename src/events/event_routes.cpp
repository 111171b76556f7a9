/*
 * Connects the read routes to their queries. Each handler passes the query's Result, error
 * included, to json_reply_or_500 and wraps the reply, so a failed query does not leave as the
 * handler's own error.
 */
#include "events/event_routes.h"

#include "events/event_queries.h"
#include "web/form.h"

namespace vorn::events {

Result<std::optional<web::HttpReply>> handle_events(web::RouteCall& call) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(door_log_json(call.db)));
}

Result<std::optional<web::HttpReply>> handle_attendance_summary(web::RouteCall& call) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(daily_punch_summary(call.db)));
}

Result<std::optional<web::HttpReply>> handle_reports_access(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  // A request without a page starts at page 1, and one without an origin asks for "all".
  const std::uint64_t page = web::form_u64_or(f, "page", 1);
  return std::optional<web::HttpReply>(web::json_reply_or_500(
      access_report_page(call.db, web::form_text(f, "from"), web::form_text(f, "to"), web::form_text(f, "device"),
                         web::form_text(f, "q"), web::form_text_or(f, "origin", "all"), page)));
}

}  // namespace vorn::events
