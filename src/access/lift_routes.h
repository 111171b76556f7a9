#pragma once
// The lift routes. Every reply is "200 OK" with JSON; a refusal is json_ok_msg with ok false and changes nothing.
//   GET  /api/lifts          the lift page's data
//   POST /api/lifts/save     data: one car with its floors and the changed people's floors (audit lift_save)
//   POST /api/lifts/delete   id (audit lift_delete)
//   GET  /api/lifts/export   id: the legacy lift floor file as Base64 (audit lift_export)
//   POST /api/lifts/read     id, from, to, remember: reads the positions back from the H-series controller and
//                            lists those whose mask differs from the computer's
//   POST /api/lifts/write    id, from, to, users, remember: queues one lift item as an apply job (offline, busy
//                            or queued, each with its run-device row; audit lift_write)
// The route gate admits them to the word access; all but the first also form the item access.lifts.
#include "web/router.h"

namespace vorn::access {

Result<std::optional<web::HttpReply>> handle_lifts_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_save_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_delete_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_export_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_read(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_write(web::RouteCall& call);

// The most positions one write may list.
inline constexpr std::size_t kLiftWriteMaxUsers = 5000;

}  // namespace vorn::access
