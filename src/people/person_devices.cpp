/*
 * Previews one person's settings for the planned controllers, sends them after confirmation,
 * empties one position on one controller, and sets people's access mode to 0 in the database.
 * Preview and upload load the same kind of plan, and the token from the preview ties the two
 * together. The outcome of each controller write arrives as a PersonWriteCheck, which write_status
 * and target_json turn into the reply. Clearing keeps its progress in pending_clear, around the
 * contact with the controller. disable_people_access works on the database alone and sends
 * nothing.
 */
#include "people/person_devices.h"

#include <algorithm>

#include "controller/address.h"
#include "controller/devices.h"
#include "controller/person_write.h"
#include "controller/slot_scan.h"
#include "controller/user_payload.h"
#include "controller/user_read.h"
#include "controller/write_cmd.h"
#include "core/audit.h"
#include "people/read_records.h"
#include "sync/job_routes.h"
#include "sync/person_writes.h"
#include "sync/plan.h"
#include "web/reply.h"

namespace vorn::people {

namespace {

using controller::NameCheck;
using Kind = controller::ReadbackState::Kind;

const char* boolean(bool b) { return b ? "true" : "false"; }

// The first stage that fell short decides, so the order of the tests matters: without an
// acknowledgement the answer is unconfirmed even if the readback matched, and the name state
// counts only once the user record has passed. Acknowledged, readback Matches and name Differs
// gives alias_mismatch.
std::string_view write_status(const controller::PersonWriteCheck& c) {
  if (!c.user_acked || c.readback.kind == Kind::NoAck) return "unconfirmed";
  if (c.readback.kind == Kind::ReadFailed) return "readback_failed";
  if (c.readback.kind == Kind::Differs) return "mismatch";
  switch (c.name_state) {
    case NameCheck::NoNames:
    case NameCheck::Matches: return "verified";
    case NameCheck::ReadFailed: return "alias_readback_failed";
    case NameCheck::Differs: return "alias_mismatch";
    // NotChecked leaves the switch and becomes partial. With no default label, compilers that warn
    // about switches can point out a new NameCheck value that has no status yet.
    case NameCheck::NotChecked: break;
  }
  return "partial";
}

std::string target_json(const sync::PlanEntry& entry, const controller::PersonWriteCheck& c) {
  const bool verified = controller::person_write_verified(c);
  std::string result = web::json_ok_msg(verified, controller::person_write_outcome_text(c));
  // Drops the closing brace so that more members can join the same object; the brace is put back
  // after alias_verified.
  result.pop_back();
  // alias_verified is true for Matches alone, so a write that ended in NoNames can carry status
  // verified beside alias_verified false.
  result += ",\"status\":\"" + std::string(write_status(c)) + "\",\"user_ack\":" + boolean(c.user_acked) +
            ",\"alias_ack\":" + boolean(c.name_acked) +
            ",\"user_verified\":" + boolean(c.readback.kind == Kind::Matches) +
            ",\"alias_verified\":" + boolean(c.name_state == NameCheck::Matches) + "}";
  return "{\"device\":" + web::json_quoted(sync::entry_device_key(entry)) + ",\"node\":" + std::to_string(entry.node) +
         ",\"allowed\":" + boolean(entry.allowed) + ",\"result\":" + result + "}";
}

bool all_spaces(const controller::NameField& name) {
  return std::ranges::all_of(name, [](std::uint8_t b) { return b == 0x20; });
}

// Whether the E-series position reads back as the empty record and a blank name.
bool reads_back_empty(const controller::DeviceAddressNode& c, std::uint16_t position) {
  // A failed read, or any count other than one record, counts as not empty, so doubt never passes
  // as proof.
  auto users = controller::read_device_users(c.address, c.node, position, 1);
  auto names = controller::read_device_aliases(c.address, c.node, position, 1);
  return users && users->size() == 1 && users->front().empty() && names && names->size() == 1 &&
         all_spaces(names->front());
}

}  // namespace

Result<std::string> preview_person_access(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                          std::uint32_t user_no) {
  const sync::PersonApplyPlan plan = TRY(sync::load_person_apply_plan(db, controllers, user_no));
  const std::string uploads = TRY(last_uploads_json(db, user_no));
  // A scan state error does not fail the preview: its text goes into blocker and the targets are
  // still listed. The same check in upload_person_now stops the upload.
  auto scan = controller::device_scan_state(db, plan);
  const std::string blocker = scan ? std::string() : scan.error().message;
  std::string targets;
  for (const sync::PlanEntry& e : plan.entries) {
    if (!targets.empty()) targets += ',';
    targets += "{\"device\":" + web::json_quoted(sync::entry_device_key(e)) + ",\"node\":" + std::to_string(e.node) +
               ",\"allowed\":" + boolean(e.allowed) + ",\"mode\":" + std::to_string(e.ctrl.access_mode) +
               ",\"mode_byte\":" + std::to_string(controller::ctrl_user_flags(e.ctrl)) +
               ",\"zone\":" + std::to_string(e.ctrl.zone) + ",\"doors\":" + std::to_string(e.ctrl.doors) +
               ",\"antipassback\":" + boolean(e.ctrl.antipassback) + "}";
  }
  return "{\"ok\":true,\"user_no\":" + std::to_string(user_no) + ",\"name\":" + web::json_quoted(plan.name) +
         ",\"group\":" + web::json_quoted(plan.group_name) + ",\"preview_token\":" +
         web::json_quoted(plan.preview_token) + ",\"targets\":[" + targets + "],\"last_uploads\":" + uploads +
         ",\"blocker\":" + web::json_quoted(blocker) + "}";
}

Result<std::string> upload_person_now(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                      std::uint32_t user_no, std::string_view preview_token) {
  if (user_no < 1 || user_no > 65535) return fail(std::string(kPositionRangeText));
  // Loaded anew instead of trusting the preview, so the token compared next belongs to the very
  // plan about to be sent.
  const sync::PersonApplyPlan plan = TRY(sync::load_person_apply_plan(db, controllers, user_no));
  if (preview_token != plan.preview_token) return fail(std::string(kStalePreviewText));
  // Only the failure matters here; it returns before the first controller is written.
  TRY(controller::device_scan_state(db, plan));
  std::string targets;
  bool all = true;
  for (const sync::PlanEntry& e : plan.entries) {
    // Each write gets a plan cut down to its own controller, and front() relies on that entry
    // being there.
    const sync::PersonApplyPlan reduced = sync::reduce_plan(plan, e);
    auto check = sync::write_person_verified(db, reduced, reduced.entries.front());
    // An error ends the loop and replaces the whole reply, so results of controllers already
    // written are not listed and nothing is rolled back there. A write that merely fails
    // verification goes into targets and the loop moves on.
    if (!check) return fail(check.error().message + "；已停止後續傳送，先前卡機可能已完成，請查閱紀錄");
    all = all && controller::person_write_verified(*check);
    if (!targets.empty()) targets += ',';
    targets += target_json(e, *check);
  }
  const std::string_view msg = all ? kAllVerifiedText : "部分或全部未完成，請查看各卡機結果；不會自動重送";
  return "{\"ok\":" + std::string(boolean(all)) + ",\"msg\":" + web::json_quoted(msg) + ",\"targets\":[" + targets +
         "]}";
}

Result<std::string> clear_person_slot(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers,
                                      std::uint32_t user_no, std::string_view device_key) {
  if (user_no < 1 || user_no > 65535) return fail(std::string(kPositionRangeText));
  // The key must equal the formatted address and node of a listed controller; there is no fallback
  // to another one.
  auto chosen = std::ranges::find_if(controllers, [&](const controller::DeviceAddressNode& c) {
    return controller::format_device_key(c.address, c.node) == device_key;
  });
  if (chosen == controllers.end()) return fail("請明確選擇要清除的卡機，未傳送");
  if (!controller::mark_device_scan_dirty(db, device_key)) return fail("卡機讀取紀錄無法儲存，未清除");
  // Pending before the controller is touched: a crash in between leaves the slot owed, never falsely proven.
  if (!db.run("UPDATE pending_clear SET state='pending' WHERE user_no=?1 AND device_key=?2", user_no, device_key))
    return fail("待清除狀態無法儲存，未清除");
  // The range check above keeps this cast lossless, since 65535 is the largest 16-bit value.
  const auto position = static_cast<std::uint16_t>(user_no);
  bool proven = false;
  // For model H the result of write_user_slot is itself the proof, and it must both succeed and be
  // true. Other models need an acknowledgement and then a separate readback, which is skipped when
  // the acknowledgement is missing.
  if (controller::device_model(db, device_key) == "H") {
    auto cleared = controller::write_user_slot(chosen->address, chosen->node, position);
    proven = cleared && *cleared;
  } else {
    const bool acked = controller::write_device_person(chosen->address, chosen->node, position);
    proven = acked && reads_back_empty(*chosen, position);
  }
  if (!proven) return fail("未完成清除核對；位置仍保留，不會自動重送");
  // If this update fails, a pending_clear row stays pending although the slot is empty: the error
  // leans towards clearing again, not towards reusing the position early.
  if (!db.run("UPDATE pending_clear SET state='verified' WHERE user_no=?1 AND device_key=?2", user_no, device_key))
    return fail("已清除但結果存檔失敗，位置仍保留待核對");
  return std::string("人員與別名已清除並讀回核對相符");
}

std::optional<std::vector<std::uint32_t>> parse_disable_list(std::string_view text) {
  auto out = sync::parse_position_list(text, kMaxDisableList);
  if (!out) return std::nullopt;
  // std::unique removes only neighbouring repeats, hence the sort first: 7,3,7 becomes 3,7,7 and
  // then 3,7.
  std::ranges::sort(*out);
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return out;
}

Result<int> disable_people_access(core::Db& db, std::optional<std::int64_t> actor_id,
                                  const std::vector<std::uint32_t>& user_nos) {
  // A read then a write: immediate, so a writer committing in between cannot make it fail half-way.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  int changed = 0;
  std::string target;
  for (std::uint32_t n : user_nos) {
    if (!TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", n)).value_or(0))
      return fail("位置 " + std::to_string(n) + " 沒有人員；整批沒有變更");
    // The mode<>0 condition keeps the count to rows that really change. Of three people with
    // access rows, one already at 0, changed is 2 while the audit target still lists all three.
    changed += TRY(db.run("UPDATE user_access SET mode=0 WHERE user_no=?1 AND mode<>0", n));
    if (!target.empty()) target += ',';
    target += std::to_string(n);
  }
  // Written before the commit, so the change and its audit row stand or fall together.
  TRY(core::write_audit(db, actor_id, "user_disable_cards", target, "changed=" + std::to_string(changed)));
  TRY(tx.commit());
  return changed;
}

}  // namespace vorn::people
