#pragma once
// The lift routes. Every reply is "200 OK" with JSON; a refusal is json_ok_msg with ok false and changes nothing.
//   GET  /api/lifts          the lift page's data
//   POST /api/lifts/save     data: one car with its floors and the changed people's floors (audit lift_save)
//   POST /api/lifts/delete   id (audit lift_delete)
//   GET  /api/lifts/export   id: the legacy lift floor file as Base64 (audit lift_export)
// The lift floors' read-back and write go through the apply queue (sync/access_apply_routes.h). The route gate
// admits them to the word access; all but the first also form the item access.lifts.
#include <cstdint>
#include <optional>
#include <string>

#include "web/form.h"
#include "web/router.h"

namespace vorn::access {

Result<std::optional<web::HttpReply>> handle_lifts_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_save_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_delete_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_export_route(web::RouteCall& call);

// The car id of the form's id: a signed 64-bit decimal number with an optional sign, nothing else.
std::optional<std::int64_t> car_id_field(const web::FormFields& f);
// A car as the audit rows name it: "電梯 #" and its id.
std::string car_target(std::int64_t id);

}  // namespace vorn::access
