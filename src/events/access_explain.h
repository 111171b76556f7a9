#pragma once
// Why a controller refused a card: one stored access event sorted into a fixed set of cases from what the system
// itself holds (the event, the person and access row, the group's doors, the person's plan and the proven writes
// to that controller). It never talks to a controller and changes nothing.
//   GET /api/access/why  id: the access_events id → {"ok":true,"case":…,"text":…[,"person":{…}][,"action":{…}]}
// Cases: other, unknown_card, disabled, no_door, not_applied, fixed, mismatch. Action kinds: new_person, person,
// add_group, apply. The route gate admits it to the word access.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::events {

// Whether a verified write of the person to the controller finished after the local time (the evidence is UTC).
Result<bool> verified_write_after(core::Db& db, std::uint32_t user_no, std::string_view device_key,
                                  std::string_view local_time);

// The explanation's JSON; "找不到這筆通行紀錄" for an unknown id, or a database error's text.
Result<std::string> explain_access_event(core::Db& db, std::int64_t event_id);

Result<std::optional<web::HttpReply>> handle_access_why(web::RouteCall& call);

}  // namespace vorn::events
