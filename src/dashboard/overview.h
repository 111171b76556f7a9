#pragma once
// The start page in one read: GET /api/overview answers every signed-in account with what its rights let it see
// (counts, the day's attendance, the to-do list with its snoozes, the role-based home members, the controllers'
// link state, collection, today's passes, the sync backlog and the day's activity feed). A home member whose
// source fails is left out; a failed read of the counts, the controllers or the feed fails the whole reply.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "web/router.h"
#include "web/session.h"

namespace vorn::dashboard {

// The reply as compact JSON text (members in name order), or the first database error of a step that is not
// tolerated. Writes nothing but the clean-ups of the to-do snoozes and dismissals.
// What the file keeps between polls (overview_kept.h) is used and kept.
Result<std::string> build_overview(core::Db& db, const web::WebSession& session);
// The same reply with every member read afresh, nothing used or kept (what the kept reply must equal).
Result<std::string> build_overview_afresh(core::Db& db, const web::WebSession& session);

// The members of the start page that depend on who the caller is (me, quick, my_requests, team, hr, payroll,
// system, reports, rooms); each block only for its role, and a block whose source fails is left out. Never fails.
nlohmann::json home_view(core::Db& db, const web::WebSession& session);

// The number of users not marked inactive.
Result<std::int64_t> count_active_people(core::Db& db);
// The number of users whose column (employment_start or employment_end; NULL counts as empty) begins with the
// month "YYYY-MM".
Result<std::int64_t> count_people_by_month(core::Db& db, std::string_view month, std::string_view column);

// GET /api/overview on the request's own connection: 200 with the reply, or 500 "資料讀取失敗，請稍後重試".
Result<std::optional<web::HttpReply>> handle_overview_route(web::RouteCall& call);

}  // namespace vorn::dashboard
