#pragma once
// Payroll runs: each stored calculation of a month, kept in payroll_runs with its snapshot text exactly as the
// JSON writer wrote it and the SHA-256 of that text. Calculating stores a numbered preview; a second payroll
// account approves it after recalculating the month in the same transaction and finding the same snapshot (all
// but generated_at), which makes it the month's official version and locks its items; an account holding
// "system" reopens an approved version with a reason. No run is ever deleted and no snapshot rewritten. The
// changing operations run inside the caller's immediate transaction and write their audit rows there.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::payroll {

struct CalculatedRun {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::string sha256;
};

// POST /api/payroll/calculate: the month calculated and stored as its next version, status "preview".
Result<CalculatedRun> run_payroll_calculation(core::Db& db, std::string_view month, std::int64_t actor_id);
// Its reply, written by hand in this member order: {"ok":true,"id":…,"version":…,"sha256":"…","msg":"試算已保存為
// v…；尚未定稿。"}.
std::string calculation_reply(const CalculatedRun& run);

// GET /api/payroll/runs: {"month":…,"ok":true,"runs":[…]} with the month's runs, highest version first, each
// snapshot shown only after its digest was checked again.
Result<std::string> list_payroll_runs(core::Db& db, std::string_view month);

// POST /api/payroll/approve: the preview with this id becomes approved, by an account other than its author,
// while its month has no approved run and its recalculation gives the same snapshot.
Result<void> approve_payroll_run(core::Db& db, std::int64_t id, std::int64_t actor_id);

// POST /api/payroll/reopen: the approved run becomes reopened with the trimmed reason (at least 5 characters).
Result<void> reopen_payroll_run(core::Db& db, std::int64_t id, std::string_view reason, std::int64_t actor_id);

// Equal in value and in kind: the same member names and values, arrays element by element, and numbers only as
// the same kind (whole number, signed or unsigned alike, or number with a fraction), so 5 is not 5.0.
bool same_snapshot_value(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace vorn::payroll
