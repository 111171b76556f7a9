#pragma once
// The read routes of card enrolment: the card reads of one controller since an event (polled while a run is
// on), the occupied and the blocked positions, the positions waiting with a reserved card, and the cards read of
// late that nobody holds. None writes.
//   GET /api/enroll?device=&since=   /api/enroll/positions   /api/enroll/reserved   /api/enroll/unregistered
#include <cstdint>
#include <string>

#include "core/db.h"
#include "web/router.h"

namespace vorn::people {

// {"ok":true,"capacity":n,"users":[...],"blocked":[...]}: blocked are the positions that cannot take a new
// person now (a slot clear still pending, or an active identity without its person row).
Result<std::string> enroll_positions(core::Db& db);

Result<std::optional<web::HttpReply>> handle_enroll_reads_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_enroll_positions_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_enroll_reserved_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_enroll_unregistered_route(web::RouteCall& call);

}  // namespace vorn::people
