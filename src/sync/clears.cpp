/*
 * Removes people from controller user positions and gives each item a state and message. A single
 * clear checks the database, reads the position, writes only if it holds something and stores the
 * proof before committing. A purge makes three passes: it reads the whole range, drops the
 * positions found in the users table, then empties the rest one by one. Both write through
 * clear_device_slot_verified. The purge asks its ProgressReporter before each batch and each
 * clear, which is where a cancelled job stops.
 */
#include "sync/clears.h"

#include <algorithm>
#include <set>

#include "controller/address.h"
#include "controller/devices.h"
#include "controller/person_write.h"
#include "controller/user_payload.h"
#include "controller/write_cmd.h"
#include "platform/crash_point.h"
#include "sync/sync_state.h"

namespace vorn::sync {

namespace {

// Positions are cast to uint16_t for the controller, and this is the largest that survives the
// cast.
constexpr std::uint32_t kLastPosition = 65535;
constexpr std::uint32_t kProgressStep = 50;

const controller::NameField& blank_name() {
  static const controller::NameField blank = [] {
    controller::NameField f;
    f.fill(' ');
    return f;
  }();
  return blank;
}

bool h_record_empty(const controller::HSeriesUserRecord& r) { return r == controller::HSeriesUserRecord{}; }

// Whether a position read during a purge holds a user; memory never written (all ones) holds nobody.
bool e_in_use(const controller::DeviceUserRecord& r) { return r.flags >= 0x40 && !(r.flags == 0xFF && r.card == ~0u); }
// Looser than h_record_empty: a record with mode_flags 0 counts as free whatever else it holds.
// mode_flags 0xFF alone still counts as a user, unless the card is all ones too.
bool h_in_use(const controller::HSeriesUserRecord& r) {
  return r.mode_flags != 0 && !(r.mode_flags == 0xFF && r.card == ~0u);
}

// Reads the E-series record and name of one position: whether both came back, one each, empty.
Result<bool> e_slot_empty(std::string_view address, std::uint8_t node, std::uint16_t position) {
  auto users = TRY(controller::read_device_users(address, node, position, 1));
  auto names = TRY(controller::read_device_aliases(address, node, position, 1));
  if (users.size() != 1 || names.size() != 1) return fail("移除讀回筆數不符");
  return users.front().empty() && names.front() == blank_name();
}

}  // namespace

std::optional<controller::DeviceAddressNode> find_active_device(core::Db& db, std::string_view device_key) {
  auto list = controller::list_device_addresses(db);
  if (!list) return std::nullopt;
  for (const controller::DeviceAddressNode& d : *list)
    if (controller::format_device_key(d.address, d.node) == device_key) return d;
  return std::nullopt;
}

Result<bool> read_slot_before_clear(bool h_series, std::string_view address, std::uint8_t node,
                                    std::uint16_t position) {
  if (h_series) return h_record_empty(TRY(controller::read_h_series_users(address, node, position)));
  return e_slot_empty(address, node, position);
}

// On the H series write_user_slot gives the verdict itself; elsewhere the write is followed by a
// separate read of record and name. Errors turn into false, so false can also mean that the
// position was emptied but the read-back failed.
bool clear_device_slot_verified(bool h_series, std::string_view address, std::uint8_t node, std::uint16_t position) {
  if (h_series) return controller::write_user_slot(address, node, position).value_or(false);
  if (!controller::write_device_person(address, node, position)) return false;
  return e_slot_empty(address, node, position).value_or(false);
}

void set_apply_item_msg(core::Db& db, std::int64_t item_id, std::string_view text) {
  (void)db.run("UPDATE apply_items SET msg=?1,updated_at=datetime('now') WHERE id=?2", text, item_id);
}

ProgressReporter::ProgressReporter(core::Db& db, std::int64_t item_id) : db_(db), item_id_(item_id) {}

// The text is stored before the stop check, so the last message is in place when a cancelled job
// ends the work. The job id is looked up on the first call; if the query fails or finds none, the
// item goes on and the next call looks again.
bool ProgressReporter::report(const std::string& text) {
  if (text != last_) {
    set_apply_item_msg(db_, item_id_, text);
    last_ = text;
  }
  if (!job_id_) {
    auto job = db_.query_int("SELECT job_id FROM apply_items WHERE id=?1", item_id_);
    if (!job || !*job) return true;
    job_id_ = **job;
  }
  return !is_job_cancelled(*job_id_);
}

std::string join_positions(const std::vector<std::uint32_t>& positions) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(positions.size(), 20);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += "、";
    out += std::to_string(positions[i]);
  }
  if (positions.size() > 20) out += " 等 " + std::to_string(positions.size()) + " 位";
  return out;
}

ItemResult run_clear_item(core::Db& db, const ApplyItem& item) {
  // The card check, the controller read and write, the evidence and the pending clear's proof form one
  // transaction: a clear that is not stored whole leaves the pending clear owed.
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::immediate);
  if (!tx) return {"failed", "無法核對移除狀態，尚未傳送"};
  // The immediate transaction keeps other writers out, so no card can be given to this user
  // between the check and the controller write. A user with no row counts as having no card.
  auto card = db.query_int("SELECT COALESCE(card_tag,0) FROM users WHERE user_no=?1", item.user_no);
  if (!card) return {"failed", "無法核對人員資料，尚未傳送"};
  if (card->value_or(0) != 0) return {"skipped", "此位置已有卡號，請重新核對後再移除"};
  const auto device = find_active_device(db, item.device_key);
  if (!device) return {"skipped", "卡機已停用或不在設定內，沒有移除"};
  // Checked before the cast below: 65537 would become position 1 and empty someone else's place.
  if (item.user_no < 1 || item.user_no > kLastPosition) return {"failed", "用戶位置無效，沒有移除"};
  const bool h_series = controller::device_model(db, item.device_key) == "H";
  const auto position = static_cast<std::uint16_t>(item.user_no);

  // A failed read ends the item before anything is sent; an empty position skips the write but
  // still has its evidence stored below.
  auto empty = read_slot_before_clear(h_series, device->address, device->node, position);
  if (!empty) return {"review", "移除前讀回失敗，尚未寫入；請確認連線後按「再確認一次」"};
  if (!*empty && !clear_device_slot_verified(h_series, device->address, device->node, position))
    return {"review", "移除後尚未讀回核對相符；請按「再確認一次」，不會自動重送"};
  // Here the controller is proven empty and the database does not know it yet. After a stop at
  // this point the pending clear is still owed, and a new run finds the position empty and stores
  // the proof without writing.
  platform::crash_point("apply_clear_proven");
  if (!sync::record_clear_readback(db, item.device_key, item.user_no)) return {"failed", "移除結果未存妥，請讀回核對"};
  if (!db.run("UPDATE pending_clear SET state='verified' WHERE user_no=?1 AND device_key=?2", item.user_no,
              item.device_key))
    return {"failed", "已從卡機移除，但結果沒有存好；再按一次「同步卡機」"};
  if (!tx->commit()) return {"failed", "移除結果未存妥，請讀回核對"};
  if (*empty) return {"verified", "寫入前讀回已相符：此位置已清空；本次未寫入"};
  return {"verified", "已從卡機移除"};
}

Result<ItemResult> run_purge_item(core::Db& db, const ApplyItem& item) {
  const std::optional<std::int64_t> lift_to = TRY(db.query_int("SELECT lift_to FROM apply_items WHERE id=?1", item.id));
  // Example: user_no 0 with lift_to 70000 gives 1 to 65535. With lift_to null the range is the one
  // position user_no, and user_no 0 then gives 1 to 0, which is skipped below.
  const std::int64_t start = item.user_no == 0 ? 1 : item.user_no;
  const std::int64_t end = std::min<std::int64_t>(lift_to.value_or(item.user_no), kLastPosition);
  const auto device = find_active_device(db, item.device_key);
  if (!device) return ItemResult{"skipped", "卡機已停用或不在設定內，沒有清除"};
  if (start > end) return ItemResult{"skipped", "用戶位置範圍無效，沒有清除"};
  const bool h_series = controller::device_model(db, item.device_key) == "H";
  const std::string& address = device->address;
  const std::uint8_t node = device->node;
  const std::string end_text = std::to_string(end);

  ProgressReporter progress(db, item.id);
  std::vector<std::uint32_t> found;
  std::int64_t w = start, mark = start;
  while (w <= end) {
    // The position shown moves only once w has reached mark. On the E series from position 1, the
    // text says 1 for the reads at 1, 11, 21, 31 and 41, then 51; repeating it costs no update,
    // while the stop check still runs for every batch.
    std::int64_t shown = mark - kProgressStep;
    if (w >= mark) {
      shown = w;
      mark = w + kProgressStep;
    }
    if (!progress.report("讀取卡機用戶位置 " + std::to_string(shown) + "／" + end_text))
      return ItemResult{"cancelled", "已停止：讀到用戶位置 " + std::to_string(w == 0 ? 0 : w - 1) + "，還沒清除任何人"};
    const auto at = static_cast<std::uint16_t>(w);
    if (h_series) {
      auto n = static_cast<std::uint8_t>(std::min<std::int64_t>(end + 1 - w, 4));
      auto batch = controller::read_users_batch(address, node, at, n);
      std::vector<controller::HSeriesUserRecord> records;
      if (batch && batch->size() == n) {
        records = std::move(*batch);
      } else {
        // A failed or short batch falls back to this one position; w then moves by 1 and the next
        // round tries a batch again.
        auto one = controller::read_h_series_users(address, node, at);
        if (!one)
          return ItemResult{"failed", "讀取卡機用戶位置 " + std::to_string(w) + " 失敗；這次沒有清除任何人"};
        records = {*one};
      }
      for (std::size_t i = 0; i < records.size(); ++i)
        if (h_in_use(records[i])) found.push_back(static_cast<std::uint32_t>(w + i));
      w += static_cast<std::int64_t>(records.size());
    } else {
      auto n = static_cast<std::uint8_t>(std::min<std::int64_t>(end + 1 - w, 10));
      auto users = controller::read_device_users(address, node, at, n);
      if (!users || users->size() != n)
        return ItemResult{"failed", "讀取卡機用戶位置 " + std::to_string(w) + " 起失敗；這次沒有清除任何人"};
      for (std::size_t i = 0; i < users->size(); ++i)
        if (e_in_use((*users)[i])) found.push_back(static_cast<std::uint32_t>(w + i));
      w += n;
    }
  }

  // Read after the scan, so a person added to the software while it ran is spared. A read error
  // ends the item, because a partial set would make known people look unknown.
  std::set<std::uint32_t> known;
  {
    auto stmt = db.prepare("SELECT user_no FROM users WHERE user_no BETWEEN ?1 AND ?2");
    if (!stmt || !stmt->bind_all(start, end)) return ItemResult{"failed", "讀取軟體人員失敗；沒有清除"};
    for (;;) {
      auto row = stmt->step();
      if (!row) return ItemResult{"failed", "讀取軟體人員失敗；沒有清除"};
      if (!*row) break;
      known.insert(static_cast<std::uint32_t>(stmt->int64(0)));
    }
  }
  std::vector<std::uint32_t> to_clear;
  for (std::uint32_t p : found)
    if (!known.contains(p)) to_clear.push_back(p);
  if (to_clear.empty())
    return ItemResult{"verified", "寫入前讀回已相符：用戶位置 " + std::to_string(start) + "～" + end_text +
                                      " 沒有軟體以外的人"};

  std::vector<std::uint32_t> cleared, failed;
  const std::string total = std::to_string(to_clear.size());
  for (std::size_t k = 0; k < to_clear.size(); ++k) {
    if (!progress.report("清除卡機上軟體沒有的人 " + std::to_string(k + 1) + "／" + total + " 位")) {
      if (cleared.empty() && failed.empty()) return ItemResult{"cancelled", "已停止，還沒清除任何人"};
      std::string msg = "已停止：已清除 " + std::to_string(cleared.size()) + " 位";
      if (!failed.empty()) msg += "，" + std::to_string(failed.size()) + " 位沒清成功";
      return ItemResult{"cancelled", msg};
    }
    // A position that fails does not stop the rest; it makes the whole item failed at the end.
    const std::uint32_t p = to_clear[k];
    (clear_device_slot_verified(h_series, address, node, static_cast<std::uint16_t>(p)) ? cleared : failed)
        .push_back(p);
  }
  if (!failed.empty()) {
    std::string done = cleared.empty() ? "" : "（已清除 " + join_positions(cleared) + "）";
    return ItemResult{"failed", "卡機上軟體沒有的 " + total + " 位，用戶位置 " + join_positions(failed) + " 沒清成功" +
                                    done + "；確認卡機有電、網路有通，再同步一次"};
  }
  return ItemResult{"verified",
                    "已清除卡機上軟體沒有的 " + std::to_string(cleared.size()) + " 位：" + join_positions(cleared)};
}

}  // namespace vorn::sync
