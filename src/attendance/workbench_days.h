#pragma once
// Day drafts and publishing. A batch of day edits is either saved as drafts (attendance_wb_days, one per person
// and day, shown by the grid, changing no attendance) or published (a new attendance_wb_published row per day,
// the newest in force, earlier ones kept as history with their reasons; the day's draft removed). An edit
// without an arrangement stores the inherit marker: drafted it changes nothing, published it puts the day back
// on the assigned plan.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "attendance/workbench_records.h"
#include "core/db.h"

namespace vorn::attendance {

inline constexpr std::size_t kMaxBatchEdits = 15500;
inline constexpr std::string_view kBatchSizeText = "單次排班需有 1～15500 個日期";
inline constexpr std::string_view kBatchDuplicateText = "批次排班出現重複日期，未儲存任何資料";
inline constexpr std::string_view kPublishedText = "班表已發布，原版本與修改原因已保留。";
inline constexpr std::string_view kDraftedText = "草稿已儲存，尚未影響每日出勤。";

// Saves (publish false) or publishes the batch in the caller's transaction (in_workbench_write), which the
// caller commits only on success: nothing of a refused batch may remain. In order: the batch size, the
// revision, every edit's date, month and reason, repeats, arrangement and person; then the writes; then, when
// publishing, with the new days in force, that no shift crossing midnight reaches into a closed month and that
// adjacent work days do not overlap; then the revision is raised with its audit row. The reply is
// {"msg":…,"ok":true,"revision":…}.
Result<nlohmann::json> save_wb_days(core::Db& db, const Batch& batch, std::int64_t account_id, bool publish);

}  // namespace vorn::attendance
