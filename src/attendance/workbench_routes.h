#pragma once
// The workbench screen's API: twelve (method, path) pairs under /api/attendance/workbench/, all answered by
// route_workbench on the request's connection. Each reply is a JSON value written with every object's members in
// byte order; a failure of any kind is 400 with {"msg":…,"ok":false}. The writers (versions, assignments, day
// drafts and publishing, confirmations) each run in one BEGIN IMMEDIATE transaction that also raises the
// workbench revision and writes the audit row, so a refused request changes nothing.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "attendance/workbench_records.h"
#include "core/db.h"
#include "core/json_reader.h"
#include "web/router.h"

namespace vorn::attendance {

inline constexpr std::string_view kVersionSavedText =
    "已保存新版本，既有指派與歷史設定不變；可從指定日期重新指派。";
inline constexpr std::string_view kAssignedText = "班表方案已指派；個別日期已發布的安排仍優先。";
inline constexpr std::string_view kConfirmedText = "班別已確認，出勤已依該班別重新核對，原始打卡保留。";
inline constexpr std::string_view kUnsupportedWorkbenchText = "不支援的考勤操作";
inline constexpr std::string_view kAssignEndBeforeStartText = "結束日期不得早於開始日期";
inline constexpr std::string_view kAssignPeopleText = "請選擇 1～500 位不重複人員";
inline constexpr std::string_view kAssignClosedMonthText = "指派期間包含已月結月份，請先重開後更正";
inline constexpr std::string_view kConfirmReasonText = "確認原因需為 3～300 個字";
inline constexpr std::string_view kNoArrangementText = "該日尚無班表";
inline constexpr std::string_view kConfirmSourceText = "班表已更新，請重新載入後確認";
inline constexpr std::string_view kConfirmCandidateText = "只能確認該日允許的候選班別";

// All twelve pairs; the router hands over exactly these paths.
Result<std::optional<web::HttpReply>> route_workbench(web::RouteCall& call);

// A reply value as the workbench writes it: compact, members in byte order, invalid UTF-8 replaced.
std::string write_workbench_json(const nlohmann::json& value);

// The shift or plan route: `data` is the field "data" read as JSON ({payload, family, revision}).
Result<nlohmann::json> save_wb_version(core::Db& db, std::string_view kind, const core::JsonValue& data,
                                       std::int64_t account_id);
// Assigns a plan version to people for a date range, cutting their overlapping rows into the parts outside it.
Result<nlohmann::json> assign_wb_plan(core::Db& db, const Assignment& assignment, std::int64_t account_id);
// Confirms which candidate shift of an "auto" day a person worked, bound to the day's current source.
Result<nlohmann::json> confirm_wb_shift(core::Db& db, const core::JsonValue& data, std::int64_t account_id);

}  // namespace vorn::attendance
