#include "events/event_routes.h"

#include "core/parse.h"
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
  std::uint64_t page = 1;
  if (auto it = f.find("page"); it != f.end())
    if (auto n = core::parse_int<std::uint64_t>(it->second)) page = *n;
  return std::optional<web::HttpReply>(web::json_reply_or_500(
      access_report_page(call.db, web::form_text(f, "from"), web::form_text(f, "to"), web::form_text(f, "device"),
                         web::form_text(f, "q"), web::form_text_or(f, "origin", "all"), page)));
}

}  // namespace vorn::events
