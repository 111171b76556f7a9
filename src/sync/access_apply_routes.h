#pragma once
// The access screens' writes to one controller through the apply queue, and the lift floors' read-back. They
// answer pages of the access rules but queue and check apply items, so they live here, above the rules. Every
// reply is "200 OK" with JSON; a refusal is json_ok_msg with ok false and changes nothing (add-device excepted,
// whose door row stands once written).
//   POST /api/access/group/add-device  group_id, device, apply: every door of one controller for the group,
//                                      with apply "1" its members queued to that controller (audit group_add_device)
//   POST /api/apply/device             device, all, users: people queued to one controller (audit apply_device)
//   POST /api/lifts/read     id, from, to, remember: reads the positions back from the H-series controller and
//                            lists those whose mask differs from the computer's
//   POST /api/lifts/write    id, from, to, users, remember: queues one lift item as an apply job (offline, busy
//                            or queued, each with its run-device row; audit lift_write)
// The route gate admits the lift routes to the word access and to the item access.lifts.
#include <cstddef>

#include "web/router.h"

namespace vorn::sync {

// The most people one apply to a controller may list.
inline constexpr std::size_t kMaxDevicePeople = 5000;
// The most positions one lift write may list.
inline constexpr std::size_t kLiftWriteMaxUsers = 5000;

Result<std::optional<web::HttpReply>> handle_access_group_add_device(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_apply_device(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_read(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lifts_write(web::RouteCall& call);

}  // namespace vorn::sync
