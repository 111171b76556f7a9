#include "sync/evidence.h"

#include "controller/identity.h"

namespace vorn::sync {

Result<std::int64_t> record_upload_attempt(core::Db& db, const PersonApplyPlan& plan, const PlanEntry& entry) {
  auto person_id = TRY(controller::find_person_id(db, plan.user_no));
  if (!person_id) return core::no_rows();
  TRY(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,person_id,"
             "fingerprint) VALUES(?1,?2,?3,?4,?5,?6,?7)",
             entry_device_key(entry), plan.user_no, plan.preview_token, entry.allowed,
             static_cast<int>(entry.ctrl.doors), *person_id, compute_apply_fingerprint(plan, entry)));
  return db.last_insert_rowid();
}

Result<void> finish_upload_attempt(core::Db& db, std::int64_t attempt_id, bool verified) {
  const int changed = TRY(db.run(
      "UPDATE device_upload_attempts SET state=?1,finished_at=datetime('now') WHERE id=?2 AND state='pending'",
      verified ? "verified" : "unverified", attempt_id));
  if (changed != 1) return core::no_rows();
  return {};
}

}  // namespace vorn::sync
