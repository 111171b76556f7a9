#pragma once
// Writing people to a controller with read-back proof. A write counts as verified only where it was read back;
// an outcome that cannot be proven is reported as such (the caller makes it 'review'), and nothing here ever
// writes a second time: a difference found on read-back is reported, not corrected.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/person_write.h"
#include "core/db.h"
#include "sync/plan.h"

namespace vorn::sync {

// The outcome of one person write: acknowledged, the user check (not read back, read-back failed, differs with
// the labels, matches), the name acknowledgement and the name check (0 not done, 1 read-back failed, 2 differs,
// 3 matches, 4 the controller shows no names).
using PersonWriteStatus = controller::PersonWriteCheck;

inline constexpr std::string_view kZonesNotReleasedText = "人員已讀回相符，但時段保留狀態尚待核對";
inline constexpr std::string_view kBatchCountText = "人員批次筆數須為 1~9";
inline constexpr std::string_view kBatchDuplicateText = "批次人員位置不可重複";

struct BatchEntry {
  CtrlUser user;     // its user_addr is the person's position
  std::string name;  // the controller name (the plan's alias)
};

// Writes 1 to 9 people (the caller sorts them by position) to one E-series controller in one user write, then
// reads the records back in runs of consecutive positions (at most 10 a read) and writes and reads back the
// names of those whose record matched, one name write per run of consecutive positions. Everything happens under
// one hold of the address's lock. One status per entry in entry order, or a refusal text when nothing was sent.
// No acknowledgement ends it at once; a failed record read-back ends the reading and suppresses every name write;
// an unacknowledged name write or a failed name read-back ends the name phase.
Result<std::vector<PersonWriteStatus>> write_people_batch_verified(std::string_view address, std::uint8_t node,
                                                                   std::span<const BatchEntry> entries);

// Writes the one entry of a reduced plan with its evidence row opened before and closed after. On an H-series
// controller only the short record is written and read back under the lock (no name: name check 4); elsewhere
// upload_person_verified writes and proves the record and the name. A verified write then releases the person's
// references to retired time zones there. Errors: four texts, the first two before anything is sent.
Result<PersonWriteStatus> write_person_verified(core::Db& db, const PersonApplyPlan& plan, const PlanEntry& entry);

// "verified" when the status passes the verified test; "review" when the record was not read back or its
// read-back failed, or the name was not checked or its read-back failed; otherwise "failed".
std::string_view person_write_state(const PersonWriteStatus& status);

}  // namespace vorn::sync
