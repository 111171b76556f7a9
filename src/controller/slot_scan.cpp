#include "controller/slot_scan.h"

#include <fmt/format.h>

#include "controller/address.h"
#include "core/json_text.h"
#include "core/person_checks.h"

namespace vorn::controller {

Result<int> mark_device_scan_dirty(core::Db& db, std::string_view device_key) {
  return db.run("UPDATE device_scans SET state='dirty' WHERE device_key=?1 AND state IN ('reading','complete')",
                device_key);
}

namespace {
Result<void> check_entry(core::Db& db, const PersonApplyPlan& plan, const PlanEntry& entry) {
  const std::string key = format_device_key(entry.address, entry.node);
  auto reading = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM device_scans WHERE device_key=?1 AND state='reading')",
                                  key));
  if (reading.value_or(0) != 0) return fail(key + " 正在讀取卡機上的人員，請稍候");
  if (entry.ctrl.pin == 0 || entry.ctrl.access_mode < 2) return {};
  auto capacity = TRY(db.query_int(
      "SELECT capacity FROM device_scans WHERE device_key=?1 AND state='complete' ORDER BY id DESC LIMIT 1", key));
  if (capacity && static_cast<std::int64_t>(plan.user_no) >= *capacity) return fail("用戶位置超出 " + key + " 容量");
  auto holder = TRY(core::check_pin_unique(db, entry.ctrl.pin, plan.user_no));
  if (holder) return fail(fmt::format("密碼與 #{} {} 相同，請先修改其中一位；未傳送", holder->user_no, holder->name));
  return {};
}
}  // namespace

Result<void> device_scan_state(core::Db& db, const PersonApplyPlan& plan) {
  for (const PlanEntry& entry : plan.entries) {
    // A database error is a refusal too: its text travels as the message, nothing is sent.
    if (auto ok = check_entry(db, plan, entry); !ok) return fail(ok.error().message);
  }
  return {};
}

Result<std::string> device_slots_overview_json(core::Db& db) {
  std::string out = "{\"ok\":true,\"scans\":[";
  auto scans = TRY(db.prepare(
      "SELECT s.id,s.device_key,s.state,s.next_slot,s.capacity FROM device_scans s "
      "WHERE s.id=(SELECT MAX(t.id) FROM device_scans t WHERE t.device_key=s.device_key) ORDER BY s.device_key"));
  bool first = true;
  while (TRY(scans.step())) {
    if (!first) out += ',';
    first = false;
    out += fmt::format("{{\"id\":{},\"device\":\"{}\",\"state\":\"{}\",\"read\":{},\"capacity\":{}}}",
                       scans.int64(0), core::json_escape(scans.text(1)), core::json_escape(scans.text(2)),
                       scans.int64(3), scans.int64(4));
  }
  out += "],\"pending_clear\":[";
  auto clears = TRY(db.prepare(
      "SELECT person_id,user_no,device_key,state FROM pending_clear WHERE state<>'verified' "
      "ORDER BY user_no,device_key"));
  first = true;
  while (TRY(clears.step())) {
    if (!first) out += ',';
    first = false;
    out += fmt::format("{{\"person_id\":{},\"user_no\":{},\"device\":\"{}\",\"state\":\"{}\"}}", clears.int64(0),
                       clears.int64(1), core::json_escape(clears.text(2)), core::json_escape(clears.text(3)));
  }
  out += "]}";
  return out;
}

}  // namespace vorn::controller
