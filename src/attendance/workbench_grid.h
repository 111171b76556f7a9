#pragma once
// The two reads that feed the workbench screen. The grid is one page of 50 people with, for each of 1 to 31
// days, the arrangement in force (the workbench's, else the weekly roster's), where it comes from, the plan
// version of the assignment in force (null without one, whatever a published day says), the draft
// waiting to be published and whether the month is closed. The configuration is the palette: the latest
// version of every shift and plan, the weekly-roster shifts offered as ready-made shifts (under their id with
// the sign reversed), the controllers a shift may be limited to, the departments and the revision. Both only
// read and answer JSON values (members in byte order when written).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::attendance {

inline constexpr std::int64_t kGridPageSize = 50;
inline constexpr std::string_view kGridDaysText = "日期範圍需為 1～31 天";
inline constexpr std::string_view kNoDepartmentText = "未分部門";
inline constexpr std::string_view kNotOnWorkbenchText = "尚未指派新班表";

// One page of the grid: people not retired, filtered by search text ("" none; "#12" exactly user number 12;
// other text in the name or employee id, or equal to the user number) and department ("" none), ordered by name
// then user number; a page below 1 or beyond the last is brought back into range.
Result<nlohmann::json> workbench_grid(core::Db& db, std::string_view from, std::int64_t days, std::string_view search,
                                      std::string_view department, std::int64_t page);
Result<nlohmann::json> workbench_config(core::Db& db);
// The distinct department names of the people not retired ("未分部門" for none), in the database's text order.
Result<std::vector<std::string>> list_grid_departments(core::Db& db);

}  // namespace vorn::attendance
