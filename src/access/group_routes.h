#pragma once
// The access groups and the catalogue every access screen loads. Each answers "200 OK" with JSON; a refusal or a
// database error is json_ok_msg with ok false and changes nothing.
//   GET  /api/access                   the groups with their doors, the controllers, user capacity, time zones
//   GET  /api/access/rule-impact       kind (timezone|holiday), idx: the people and controllers a rule touches
//   POST /api/access/group/save        id, name, devices, "doors:"+key: a group and its door masks
//   POST /api/access/group/delete      id: its members move to the built-in group (audit group_delete)
// Saving and deleting change only the database; the built-in group 'all' is never renamed, changed or deleted.
// Adding a controller's doors to a group and applying people to one controller go through the apply queue
// (sync/access_apply_routes.h).
#include <string_view>

#include "web/router.h"

namespace vorn::access {

inline constexpr std::string_view kBuiltinGroupText =
    "「全部門（ALL）」是系統內建門組，永遠包含所有卡機的所有門，不能改名、改門或刪除";
inline constexpr std::string_view kGroupGoneText = "選取的門組已不存在，請重新整理";
inline constexpr std::size_t kMaxGroupNameChars = 60;

Result<std::optional<web::HttpReply>> handle_access_page(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_rule_impact(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_group_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_group_delete(web::RouteCall& call);

}  // namespace vorn::access
