#pragma once
// The person record's routes: save, card change, per-controller preview, upload, clear, delete and disable, the
// server side of card enrolment (the position's record, the rename, the batch undo) and the people count. Every
// reply is "200 OK" with JSON (a refusal is json_ok_msg with ok false) except where a route names another status.
//   POST /api/user/save, /set-card, /preview, /upload, /clear, /delete, /disable
//   GET /api/enroll/person   POST /api/enroll/name, /api/enroll/cards/preview, /api/enroll/cards/apply
//   GET /api/users/summary
#include "web/router.h"

namespace vorn::people {

Result<std::optional<web::HttpReply>> handle_user_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_user_set_card(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_user_preview(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_user_upload(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_user_clear(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_user_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_user_disable(web::RouteCall& call);

Result<std::optional<web::HttpReply>> handle_enroll_person_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_enroll_name_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_enroll_cards_preview(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_enroll_cards_apply(web::RouteCall& call);

Result<std::optional<web::HttpReply>> handle_users_summary(web::RouteCall& call);

}  // namespace vorn::people
