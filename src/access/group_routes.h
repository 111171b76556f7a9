#pragma once
// The access groups and the catalogue every access screen loads. Each answers "200 OK" with JSON; a refusal or a
// database error is json_ok_msg with ok false and changes nothing (add-device excepted, whose door row stands
// once written).
//   GET  /api/access                   the groups with their doors, the controllers, user capacity, time zones
//   GET  /api/access/rule-impact       kind (timezone|holiday), idx: the people and controllers a rule touches
//   POST /api/access/group/save        id, name, devices, "doors:"+key: a group and its door masks
//   POST /api/access/group/delete      id: its members move to the built-in group (audit group_delete)
//   POST /api/access/group/add-device  group_id, device, apply: every door of one controller for the group,
//                                      with apply "1" its members queued to that controller (audit group_add_device)
//   POST /api/apply/device             device, all, users: people queued to one controller (audit apply_device)
// Saving and deleting change only the database; the built-in group 'all' is never renamed, changed or deleted.
#include <string_view>

#include "web/router.h"

namespace vorn::access {

inline constexpr std::string_view kBuiltinGroupText =
    "「全部門（ALL）」是系統內建門組，永遠包含所有卡機的所有門，不能改名、改門或刪除";
inline constexpr std::string_view kGroupGoneText = "選取的門組已不存在，請重新整理";
inline constexpr std::size_t kMaxGroupNameChars = 60;
inline constexpr std::size_t kMaxDevicePeople = 5000;

Result<std::optional<web::HttpReply>> handle_access_page(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_rule_impact(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_group_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_group_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_group_add_device(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_apply_device(web::RouteCall& call);

}  // namespace vorn::access
