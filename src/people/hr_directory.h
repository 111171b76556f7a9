#pragma once
// The organisation's read routes: GET /api/hr/organization (departments, positions, members, one page of 100 of
// the people directory and the 100 newest assignment changes) and GET /api/people/profile (one person's personal
// data and assignment with the lists to choose from). The JSON is built by hand: its member order is fixed.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::people {

inline constexpr std::uint32_t kDirectoryPageSize = 100;

Result<std::string> hr_organization_json(core::Db& db, std::string_view query, std::uint32_t page);
Result<std::string> people_profile_json(core::Db& db, std::uint32_t user_no);

Result<std::optional<web::HttpReply>> handle_hr_organization(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_people_profile(web::RouteCall& call);

}  // namespace vorn::people
