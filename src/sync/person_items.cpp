/*
 * Carries the oldest queued person item of one address from the queue to a final state or to
 * review. The item stores only a fingerprint, so the plan is computed afresh and compared with it
 * before the controller is contacted. The controller is then read: when it already holds the
 * planned data, evidence of that is stored and nothing is sent; otherwise the person is written
 * and the outcome becomes the item's state. A failed read also skips the rest of that controller's
 * queue.
 */
#include "sync/person_items.h"

#include <algorithm>
#include <vector>

#include "access/retired_zones.h"
#include "controller/device_addresses.h"
#include "controller/devices.h"
#include "controller/h_user_cache.h"
#include "controller/identity.h"
#include "controller/person_write.h"
#include "controller/slot_scan.h"
#include "controller/user_payload.h"
#include "controller/write_cmd.h"
#include "platform/crash_point.h"
#include "sync/jobs.h"
#include "sync/person_writes.h"

namespace vorn::sync {

namespace {

constexpr std::string_view kUserReadFailed = "寫入前讀取卡機人員資料失敗；未寫入，工作待核對";

// Compares the user's fields as one packed number and does not look at the name. A kept value from
// an earlier batch is used first, then a batch read, then a read of this position alone.
Result<bool> check_h_series(const PlanEntry& entry) {
  const std::uint16_t position = entry.ctrl.user_addr;
  std::optional<std::uint64_t> value = controller::take_h_user_value(entry.address, entry.node, position);
  if (!value) {
    // Reads up to three positions ahead for the items that may follow, without passing the last
    // position: 65534 gives 2 and 65535 gives 1.
    const auto count = static_cast<std::uint8_t>(std::min(4, 65536 - position));
    // The ticket must be drawn before the read, so that it marks a moment earlier than the values
    // it is handed in with.
    const controller::HUserReadTicket ticket = controller::h_user_read_ticket(entry.address);
    auto batch = controller::read_users_batch(entry.address, entry.node, position, count);
    // A batch of the wrong length is dropped whole and the single read decides; only when that
    // fails too does the check give an error.
    if (batch && batch->size() == count) {
      std::vector<std::uint64_t> following;
      for (std::size_t i = 1; i < batch->size(); ++i)
        following.push_back(controller::pack_device_user_fields((*batch)[i]));
      controller::keep_h_user_values(entry.address, entry.node, static_cast<std::uint16_t>(position + 1), following,
                                     ticket);
      value = controller::pack_device_user_fields(batch->front());
    } else {
      auto one = controller::read_h_series_users(entry.address, entry.node, position);
      if (!one) return fail(std::string(kUserReadFailed));
      value = controller::pack_device_user_fields(*one);
    }
  }
  return *value == controller::pack_device_user_fields(entry.ctrl);
}

}  // namespace

// True means the controller already holds the planned data, false that it must be written, and an
// error that this could not be found out, in which case the caller must not write.
Result<bool> check_person_before_write(std::string_view alias, const PlanEntry& entry, std::string_view model,
                                       const std::optional<PreRead>& pre_read) {
  if (model == "H") return check_h_series(entry);
  const controller::NameField expected = controller::device_name_field(alias);
  // Data read beforehand stands in for both controller reads below, and fields and name must both
  // match.
  if (pre_read)
    return controller::describe_user_fields(entry.ctrl, pre_read->user).empty() && pre_read->name == expected;
  auto users = controller::read_device_users(entry.address, entry.node, entry.ctrl.user_addr, 1);
  if (!users) return fail(std::string(kUserReadFailed));
  // No record at all is an error, not a difference: taking it for a difference would lead to a
  // write without knowing what is there.
  if (users->empty()) return fail("寫入前人員讀回筆數為 0；未寫入，工作待核對");
  // A difference in the fields settles the answer, which saves the name read.
  if (!controller::describe_user_fields(entry.ctrl, users->front()).empty()) return false;
  auto names = controller::read_device_aliases(entry.address, entry.node, entry.ctrl.user_addr, 1);
  if (!names) return fail("寫入前讀取卡機別名失敗；未寫入，工作待核對");
  // An empty name answer counts as a difference, unlike an empty user answer, so the person is
  // written.
  return !names->empty() && names->front() == expected;
}

// Records the match as a verified attempt with the operation "readback", so it can be told from
// one that sent data. A position without a person gives the no-rows error and stores nothing. The
// old zone references are released only after the evidence row is in.
Result<void> store_readback_evidence(core::Db& db, const PersonApplyPlan& plan, const PlanEntry& entry) {
  const std::string key = entry_device_key(entry);
  auto person_id = TRY(controller::find_person_id(db, plan.user_no));
  if (!person_id) return core::no_rows();
  TRY(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,operation,"
             "started_at,finished_at,person_id,fingerprint) VALUES(?1,?2,?3,?4,?5,'verified','readback',"
             "datetime('now'),datetime('now'),?6,?7)",
             key, plan.user_no, plan.preview_token, entry.allowed, static_cast<int>(entry.ctrl.doors), *person_id,
             compute_apply_fingerprint(plan, entry)));
  return access::release_retired_zone_refs(db, plan.user_no, key, entry.ctrl.zone, entry.ctrl.zone2);
}

// Evidence goes first, so an item is never verified without it. Any evidence error is replaced by
// one fixed text, by which the caller tells it from a failed finish; changing that text on one
// side only would break the distinction.
Result<void> record_already_matching(core::Db& db, std::int64_t item_id, const PersonApplyPlan& plan,
                                     const PlanEntry& entry) {
  if (!store_readback_evidence(db, plan, entry)) return fail(std::string(kMatchingEvidenceText));
  return finish_apply_item(db, item_id, "verified", kAlreadyMatchingText);
}

// False means that no person item is queued for the address. True means that the queue moved on,
// whether the item was written, skipped, failed or taken by someone else, so the caller can ask
// again. An error is a database error.
Result<bool> run_single_person_item(core::Db& db, std::string_view address) {
  std::int64_t item_id = 0;
  std::uint32_t user_no = 0;
  std::string device_key, fingerprint;
  {
    // The prefix ends in "@", so an address A1 does not pick up the keys of A10. The lowest id
    // goes first, which keeps the items in the order they were queued.
    auto stmt = TRY(db.prepare(
        "SELECT q.id,q.user_no,q.device_key,q.fingerprint FROM apply_items q WHERE q.state='queued' AND "
        "q.kind='person' AND " VORN_DEVICE_KEY_OF_ADDRESS("q.device_key") " ORDER BY q.id LIMIT 1"));
    TRY(stmt.bind(1, device_key_prefix(address)));
    if (!TRY(stmt.step())) return false;
    item_id = stmt.int64(0);
    user_no = static_cast<std::uint32_t>(stmt.int64(1));
    device_key = stmt.text(2);
    fingerprint = stmt.text(3);
  }
  // This comes before the claim on purpose: skip_device_queue touches queued rows only, so an item
  // already set to running would be left behind.
  if (auto offline = TRY(offline_skip_message(db, device_key))) {
    TRY(skip_device_queue(db, device_key, *offline));
    return true;
  }
  // The old state in the WHERE clause makes this the claim: of two runners that picked the same
  // id, one changes 1 row and the other 0.
  const int claimed =
      TRY(db.run("UPDATE apply_items SET state='running',updated_at=datetime('now') WHERE id=?1 AND state='queued'",
                 item_id));
  if (claimed != 1) return true;  // a cancellation or another runner moved it first
  platform::crash_point("apply_claimed");

  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  auto finish = [&](std::string_view state, std::string_view msg) -> Result<bool> {
    TRY(finish_apply_item(db, item_id, state, msg));
    return true;
  };
  // Everything from here to the controller read can still end in "skipped", because nothing has
  // been sent yet.
  auto plan = load_person_apply_plan(db, controllers, user_no);
  if (!plan) return finish("skipped", plan.error().message);
  const PlanEntry* entry = find_plan_entry(*plan, device_key);
  if (!entry) return finish("skipped", "卡機已停用或不在設定內，未傳送");
  // A change to the person or the door groups since the job was made gives another fingerprint.
  // The item is then dropped rather than sent with data the user did not ask for.
  if (compute_apply_fingerprint(*plan, *entry) != fingerprint)
    return finish("skipped", "建立工作後人員或門組設定已變更，未傳送；請重新建立工作");
  // From here on the plan covers this controller alone, and entries.front() is taken as its entry.
  const PersonApplyPlan reduced = reduce_plan(*plan, *entry);
  if (auto guard = controller::device_scan_state(db, reduced); !guard) return finish("skipped", guard.error().message);

  const std::string model = controller::device_model(db, device_key);
  auto matches = check_person_before_write(plan->alias, *entry, model, std::nullopt);
  if (!matches) {
    // The item itself ends as failed, and the controller's other queued items are skipped, so that
    // each does not have to run into the same unreadable controller.
    TRY(finish_apply_item(db, item_id, "failed", matches.error().message));
    TRY(skip_device_queue_offline(db, device_key));
    return true;
  }
  if (*matches) {
    auto stored = record_already_matching(db, item_id, reduced, reduced.entries.front());
    // Only the evidence failure leaves the item to finish here; a failed finish is the pass's database error.
    if (!stored && stored.error().message == kMatchingEvidenceText) return finish("failed", kMatchingEvidenceText);
    if (!stored) return std::unexpected(stored.error());
    return true;
  }
  auto status = write_person_verified(db, reduced, reduced.entries.front());
  platform::crash_point("apply_sent");
  // An error from the write ends the item as failed, while a returned status is mapped to a state
  // of its own. That may be review, which gets an extra suffix in the message.
  if (!status) return finish("failed", status.error().message);
  const std::string_view state = person_write_state(*status);
  std::string msg = controller::person_write_outcome_text(*status);
  if (state == "review") msg += kReviewSuffix;
  return finish(state, msg);
}

}  // namespace vorn::sync
