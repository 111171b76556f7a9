#include "service/clock_routes.h"

#include "core/database.h"
#include "core/text.h"
#include "service/clock_sync.h"
#include "web/form.h"

namespace vorn::service {

Result<std::optional<web::HttpReply>> handle_clock_schedule_route(web::RouteCall& call) {
  auto db = core::open_database(call.db_path);
  Result<std::string> body = db ? handle_clock_schedule(*db) : Result<std::string>(std::unexpected(db.error()));
  return std::optional<web::HttpReply>(web::json_reply_or_500(body));
}

Result<std::optional<web::HttpReply>> handle_clock_schedule_save_route(web::RouteCall& call) {
  web::FormFields f = web::parse_form_fields(call.request.body_text);
  ClockSchedule schedule;
  schedule.enabled = web::form_text(f, "enabled") == "1";
  schedule.at_startup = web::form_text(f, "at_startup") == "1";
  schedule.times.clear();
  const std::string times = web::form_text(f, "times");
  for (std::string_view piece : core::split(times, ',')) {
    std::string_view t = core::trim(piece);
    if (!t.empty()) schedule.times.emplace_back(t);
  }
  auto reply = [](bool ok, std::string_view text) {
    return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", ok, text));
  };
  auto db = core::open_database(call.db_path);
  if (!db) return reply(false, db.error().message);
  if (auto saved = save_clock_schedule(*db, schedule); !saved) return reply(false, saved.error().message);
  return reply(true, "自動校時設定已儲存");
}

}  // namespace vorn::service
