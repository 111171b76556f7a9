#pragma once
// The payroll input people edit by hand: dated versions of a person's pay settings (payroll_profiles, never
// edited or deleted: a save adds a version that applies from its date on, so calculated months keep theirs) and
// the earnings, bonuses and deductions of one month (payroll_items, added and deleted while the month has no
// approved run). Each operation runs inside the caller's immediate transaction, checks its fields in a fixed
// order (the first failure is the answer) and writes its audit row there. Money is whole New Taiwan dollars.
#include <cstdint>
#include <string>

#include "core/db.h"
#include "platform/result.h"
#include "web/form.h"

namespace vorn::payroll {

// POST /api/payroll/profile/save: adds one version; "薪資設定已新增版本；既有月份與舊版本不變".
Result<std::string> save_payroll_profile(core::Db& db, const web::FormFields& fields, std::int64_t actor_id);
// POST /api/payroll/item/save: adds one item of the month; "本月薪資項目已新增".
Result<std::string> save_payroll_item(core::Db& db, const web::FormFields& fields, std::int64_t actor_id);
// POST /api/payroll/item/delete: removes the item with this id (0 for a missing or unreadable one);
// "薪資項目已刪除".
Result<std::string> delete_payroll_item(core::Db& db, std::int64_t id, std::int64_t actor_id);

// Whether the month has a payroll run in the state 'approved'.
Result<bool> month_has_approved_run(core::Db& db, std::string_view month);

}  // namespace vorn::payroll
