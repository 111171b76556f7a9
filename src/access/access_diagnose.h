#pragma once
// The access diagnosis: check by check, whether the settings stored on this computer let one person pass one door
// of one controller at a chosen minute. Read-only: no controller is contacted and nothing is written. Each check
// gives "ok", "blocked" or "unknown" with a fixed label, in a fixed order, and a closing sentence reminds that the
// result is an inference from stored settings.
//   GET /api/access/diagnose          user_no, device, door, at ("%Y-%m-%dT%H:%M", local)
//   GET /api/access/diagnose-options  the people and controllers to choose from
// Both need the permission word access ("需要門禁管理權限").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"
#include "web/router.h"

namespace vorn::access {

inline constexpr std::string_view kDiagnoseConclusion =
    "通行設定取自目前主機資料；所選時間用於時段與事件查找。結果只代表主機設定推論，卡機實際判斷與門鎖結果無法由本次唯讀診斷確認";

struct DiagnoseRequest {
  std::uint32_t user_no = 0;
  std::string device;
  std::uint8_t door = 1;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// The reply's JSON for a checked request; a database error's text otherwise.
Result<std::string> diagnose_access(core::Db& db, const DiagnoseRequest& request);

// The latest refusal-class access event of the person at the controller before the end of the chosen minute, as
// "event_time：event_name" (the detail of the last check without its closing words); none when there is none.
Result<std::optional<std::string>> latest_refusal_event(core::Db& db, const DiagnoseRequest& request);

Result<std::optional<web::HttpReply>> handle_access_diagnose(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_access_diagnose_options(web::RouteCall& call);

}  // namespace vorn::access
