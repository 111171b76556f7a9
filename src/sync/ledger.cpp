/*
 * Copies a controller's user table into the database over many short requests, with the
 * device_scans row as the only memory between them. Starting opens a row, and each step reads the
 * positions from next_slot on, stores them and moves next_slot forward until it equals the
 * capacity. The controller is read while no write lock is held, so the row may change meanwhile;
 * store_batch therefore reads it again under the lock before it inserts. Failures of the database
 * or the controller reach the client as refusals, not as handler errors.
 */
#include "sync/ledger.h"

#include "controller/address.h"
#include "controller/devices.h"
#include "controller/relay.h"
#include "controller/slot_scan.h"
#include "controller/user_read.h"
#include "core/parse.h"
#include "web/form.h"

namespace vorn::sync {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

std::optional<web::HttpReply> refusal(std::string_view msg) { return web::json_msg_reply("200 OK", false, msg); }

// The result points into the list held by the call, so it must not outlive that list. Null means
// either that there is no list or that no entry has this key.
const controller::DeviceAddressNode* find_controller(const web::RouteCall& call, std::string_view key) {
  if (!call.controllers) return nullptr;
  for (const controller::DeviceAddressNode& c : *call.controllers)
    if (controller::format_device_key(c.address, c.node) == key) return &c;
  return nullptr;
}

// A scan id: a signed 64-bit decimal number of at least 1.
std::optional<std::int64_t> scan_id(const web::FormFields& f) {
  // The second test asks whether the inner optional holds a value, not whether the number is 0; 0
  // is caught by the comparison with 1.
  auto id = web::form_opt_i64(f, "id");
  if (!id || !*id || **id < 1) return std::nullopt;
  return **id;
}

// next_slot is the first position not stored yet, and capacity is a count, so the last position is
// capacity - 1.
struct ScanRow {
  std::string device_key;
  std::int64_t next_slot = 0, capacity = 0;
  std::string state;
};

// Called twice per step: once to plan the read and again inside the write transaction to check
// that the plan still holds.
Result<ScanRow> read_scan(core::Db& db, std::int64_t id) {
  auto stmt = TRY(db.prepare("SELECT device_key,next_slot,capacity,state FROM device_scans WHERE id=?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return fail("掃描編號無效");  // an id that names no scan is no scan id
  return ScanRow{stmt.text(0), stmt.int64(1), stmt.int64(2), stmt.text(3)};
}

// Stores the batch read at `from` unless the scan moved on meanwhile; the scan's new next_slot.
Result<void> store_batch(core::Db& db, std::int64_t id, std::int64_t from,
                         const std::vector<controller::DeviceUserRecord>& records) {
  // The immediate transaction takes the write lock before the row is read, so nothing can change
  // the scan between the check and the inserts.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const ScanRow now = TRY(read_scan(db, id));
  const auto n = static_cast<std::int64_t>(records.size());
  // The batch must start exactly at next_slot and end within the capacity. With capacity 16384 and
  // next_slot 16380, 4 records pass (16384) and 5 are refused. Two steps that read the same
  // positions cannot both store them, since the first moves next_slot.
  if (now.state != "reading" || now.next_slot != from || n < 1 || n > kLedgerStepPositions ||
      now.next_slot + n > now.capacity)
    return fail(std::string(core::kNotReadOnlyText));
  for (std::int64_t i = 0; i < n; ++i) {
    const controller::DeviceUserRecord& r = records[static_cast<std::size_t>(i)];
    // The INSERT names no columns, so the values must stay in the column order of device_slots.
    TRY(db.run("INSERT INTO device_slots VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)", id, from + i,
               std::int64_t{r.card}, int{r.pin}, int{r.flags}, int{r.zone}, int{r.doors}, int{r.expiry[0]},
               int{r.expiry[1]}, int{r.expiry[2]}, int{r.level_zone2}, int{r.option}));
  }
  const std::int64_t next = from + n;
  // The rows and the new next_slot commit together, so next_slot never counts positions that were
  // not stored. The batch that reaches the capacity also sets "complete" and the finish time.
  TRY(db.run("UPDATE device_scans SET next_slot=?1,state=?2,finished_at=CASE WHEN ?1=capacity THEN datetime('now') "
             "ELSE NULL END WHERE id=?3",
             next, next == now.capacity ? "complete" : "reading", id));
  return tx.commit();
}

}  // namespace

// An unknown code gives none, because a guessed size would end the scan early or run past the
// table. The largest count, 65536, makes 65535 the last position, which still fits the 16 bits a
// step reads with.
std::optional<std::uint32_t> ledger_capacity(std::uint8_t code) {
  switch (code) {
    case 0: return 16384;
    case 1: return 32768;
    case 2: return 65536;
    default: return std::nullopt;
  }
}

Reply handle_ledger_start(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::string key = web::form_text(f, "device");
  const controller::DeviceAddressNode* c = find_controller(call, key);
  if (!c) return refusal("卡機不在目前設定內");
  if (controller::is_h_series_device(call.db, key))
    return refusal("此卡機為 H 系列（VK-110H/120H），此功能的指令格式尚未驗證，未傳送");
  // The controller is asked before the transaction opens, so a slow answer does not hold the write
  // lock.
  auto mode = controller::read_access_mode(c->address, c->node);
  if (!mode) return refusal("無法讀取設備容量，未開始掃描");
  const auto capacity = ledger_capacity(mode->capacity_mode);
  if (!capacity) return refusal("未知設備容量，不推測掃描範圍");
  // The lambda catches what TRY returns early, so a database error becomes a refusal below instead
  // of leaving the handler.
  Result<std::int64_t> id = [&]() -> Result<std::int64_t> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    // Closing the older scan and opening the new one commit together. Only a "reading" row is
    // superseded; a complete scan keeps its state.
    TRY(call.db.run("UPDATE device_scans SET state='superseded' WHERE device_key=?1 AND state='reading'", key));
    TRY(call.db.run("INSERT INTO device_scans(device_key,capacity) VALUES(?1,?2)", key, *capacity));
    const std::int64_t row = call.db.last_insert_rowid();
    TRY(tx.commit());
    return row;
  }();
  if (!id) return refusal(id.error().message);
  return web::HttpReply{"200 OK", "application/json",
                        "{\"ok\":true,\"id\":" + std::to_string(*id) + ",\"capacity\":" + std::to_string(*capacity) +
                            "}"};
}

Reply handle_ledger_step(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const auto id = scan_id(f);
  if (!id) return refusal("掃描編號無效");
  auto scan = read_scan(call.db, *id);
  if (!scan) return refusal(scan.error().message);
  if (scan->state != "reading") return refusal("掃描已停止，請重新開始");
  const controller::DeviceAddressNode* c = find_controller(call, scan->device_key);
  if (!c) return refusal("卡機不在目前設定內");
  // Unsigned, as the table's invariant has it: a next_slot beyond capacity asks for a full step, which the
  // re-check then refuses.
  const std::uint64_t left = static_cast<std::uint64_t>(scan->capacity) - static_cast<std::uint64_t>(scan->next_slot);
  // The minimum is taken before the narrowing: 16384 cast straight to 8 bits would be 0. With 4
  // positions left the count is 4, otherwise at most kLedgerStepPositions.
  const auto count = static_cast<std::uint8_t>(std::min<std::uint64_t>(left, kLedgerStepPositions));
  auto records = controller::read_device_users(c->address, c->node, static_cast<std::uint16_t>(scan->next_slot), count);
  // One failed read ends the scan for good, since later steps demand the state "reading"; the
  // client has to start again.
  if (!records) {
    auto marked = call.db.run("UPDATE device_scans SET state='failed' WHERE id=?1", *id);
    return refusal(marked ? std::string("卡機讀取失敗；沒讀完的資料不會使用") : marked.error().message);
  }
  // A refused batch does not mark the scan as failed. If it is still reading, the next step goes
  // on from the stored next_slot.
  if (auto stored = store_batch(call.db, *id, scan->next_slot, *records); !stored)
    return refusal(stored.error().message);
  auto overview = controller::device_slots_overview_json(call.db);
  if (!overview) return refusal(overview.error().message);
  return web::HttpReply{"200 OK", "application/json", std::move(*overview)};
}

Reply handle_ledger_stop(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const auto id = scan_id(f);
  if (!id) return refusal("掃描編號無效");
  // Only a reading scan changes, so a complete or failed one keeps its state. A step that is
  // reading the controller at this moment is refused when it tries to store.
  auto stopped = call.db.run("UPDATE device_scans SET state='stopped' WHERE id=?1 AND state='reading'", *id);
  if (!stopped) return refusal(stopped.error().message);
  return web::json_msg_reply("200 OK", true, kLedgerStoppedText);
}

}  // namespace vorn::sync
