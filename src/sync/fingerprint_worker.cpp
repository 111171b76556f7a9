#include "sync/fingerprint_worker.h"

#include "controller/fingerprint.h"
#include "controller/link_error.h"
#include "controller/template_set.h"
#include "controller/user_read.h"
#include "core/database.h"
#include "platform/clock.h"
#include "platform/crash_point.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "sync/fingerprint_jobs.h"

namespace vorn::sync {

namespace {

constexpr std::int64_t kDispatchPauseMs = 500;

// The outcome an item is settled with by its own path.
struct Outcome {
  std::string_view state;
  std::string msg;
};

bool refused_before_sending(const Error& e) {
  using enum controller::LinkKind;
  const auto kind = controller::link_kind(e);
  return kind == already_exists || kind == invalid_input || kind == unsupported;
}

std::string joined_lengths(const std::vector<std::uint32_t>& lengths) {
  std::string out;
  for (std::uint32_t n : lengths) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}


Result<Outcome> copy_item(core::Db& db, std::int64_t user_no, const std::string& target_key) {
  auto card = TRY(load_user_card_tag(db, user_no));
  if (!card) return fail("系統人員不存在");
  if (!valid_card_tag(*card)) return Outcome{"skipped", "系統人員沒有有效卡號"};
  VaultTemplate vault = TRY(load_vault_template(db, user_no));
  if (vault.card_tag != *card) return Outcome{"skipped", "目前人員卡號與保存範本不符；請重新讀取來源範本"};
  auto target = split_device_key(target_key);
  if (!target) return fail("目標設備編號格式無效");
  const std::uint32_t slot = TRY(read_slot_card_tag(target->address, target->node, user_no));
  if (slot != *card) return Outcome{"skipped", "目標卡機人員卡號不符；請先同步人員資料"};
  controller::TemplateSet set = TRY(controller::check_saved_templates(
      static_cast<std::uint32_t>(user_no), vault.record_lengths, std::move(vault.template_blob)));
  auto written = controller::write_fingerprint_template(target->address, target->node,
                                                        static_cast<std::uint32_t>(user_no), set);
  controller::release_template(set);
  platform::crash_point("fingerprint_copy_written");
  if (written) return Outcome{"verified", "已派送並讀回核對相符（" + std::to_string(written->size()) + " 枚）"};
  if (refused_before_sending(written.error())) return Outcome{"skipped", "未派送：" + written.error().message};
  return Outcome{"review", "結果需讀回確認；未自動重送：" + written.error().message};
}

// A re-check of a copy: reads the target and compares, never writes.
Result<Outcome> recheck_copy_item(core::Db& db, std::int64_t user_no, const std::string& target_key) {
  auto target = split_device_key(target_key);
  if (!target) return fail("目標設備編號格式無效");
  VaultTemplate vault = TRY(load_vault_template(db, user_no));
  controller::TemplateSet saved = TRY(controller::check_saved_templates(
      static_cast<std::uint32_t>(user_no), vault.record_lengths, std::move(vault.template_blob)));
  controller::TemplateSet read =
      TRY(controller::read_fingerprint_templates(target->address, target->node, static_cast<std::uint32_t>(user_no)));
  Outcome out;
  if (read.data == saved.data) {
    out = {"verified", "讀回確認：目標與保存範本相符，未重寫"};
  } else if (read.data.empty()) {
    out = {"queued", "讀回確認目標為空；已安全排入重試"};
  } else {
    out = {"failed", "目標有範本但內容不符；為避免覆寫，請人工處理"};
  }
  controller::release_template(read);
  controller::release_template(saved);
  return out;
}

struct TakenItem {
  std::int64_t id = 0, job_id = 0, user_no = 0;
  std::string mode, source, target, state;
  std::optional<std::int64_t> actor;
};

// Works one claimed item: an error comes back for the caller to settle.
Result<void> work_item(core::Db& db, const TakenItem& item) {
  std::string mode = item.mode;
  if (item.state == "reconcile_queued" && mode == "copy")
    mode = TRY(db.query_text("SELECT mode FROM fingerprint_jobs WHERE id=?1", item.job_id)).value_or(mode);
  if (mode == "capture") {
    return capture_fingerprint_item(db, item.id, item.source, item.user_no,
                                    item.state == "reconcile_queued" ? std::nullopt : item.actor);
  }
  const Outcome out = item.state == "reconcile_queued" ? TRY(recheck_copy_item(db, item.user_no, item.target))
                                                       : TRY(copy_item(db, item.user_no, item.target));
  return set_fingerprint_item_state(db, item.id, out.state, out.msg);
}

Result<void> start_address_thread(const std::string& db_path, const std::string& address, BusyAddresses& busy) {
  return platform::spawn_detached(
      [db_path, address, &busy] { run_fingerprint_address_worker(db_path, address, busy); });
}

}  // namespace

Result<std::uint32_t> read_slot_card_tag(std::string_view address, std::uint8_t node, std::int64_t user_no) {
  if (user_no < 0 || user_no > 65535)
    return controller::link_fail(controller::LinkKind::invalid_input, "用戶位置超出範圍");
  auto records = TRY(controller::read_device_users(address, node, static_cast<std::uint16_t>(user_no), 1));
  if (records.empty() || !valid_card_tag(records.front().card)) return fail("卡機位置沒有有效卡號");
  return records.front().card;
}

Result<void> capture_fingerprint_item(core::Db& db, std::int64_t item_id, std::string_view source_key,
                                      std::int64_t user_no, std::optional<std::int64_t> actor_id) {
  auto source = split_device_key(source_key);
  if (!source) return fail("來源設備編號格式無效");
  auto card = TRY(load_user_card_tag(db, user_no));
  if (!card || !valid_card_tag(*card)) return fail("系統人員尚無有效卡號");
  const std::uint32_t slot = TRY(read_slot_card_tag(source->address, source->node, user_no));
  if (slot != *card) return set_fingerprint_item_state(db, item_id, "skipped", "來源卡機卡號與系統資料不符；未讀取保存");
  controller::TemplateSet set =
      TRY(controller::read_fingerprint_templates(source->address, source->node, static_cast<std::uint32_t>(user_no)));
  if (set.data.empty()) return set_fingerprint_item_state(db, item_id, "skipped", "來源卡機沒有指紋範本");
  const std::size_t records = set.lengths.size();
  auto saved = db.run(
      "INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths,updated_at,actor_id) "
      "VALUES(?1,?2,?3,?4,?5,datetime('now'),?6) ON CONFLICT(user_no) DO UPDATE SET card_tag=excluded.card_tag,"
      "source_device=excluded.source_device,template_blob=excluded.template_blob,"
      "record_lengths=excluded.record_lengths,updated_at=datetime('now'),actor_id=excluded.actor_id",
      user_no, static_cast<std::int64_t>(*card), source_key, core::Blob(set.data), joined_lengths(set.lengths),
      actor_id);
  controller::release_template(set);
  if (!saved) return fail(saved.error());
  return set_fingerprint_item_state(db, item_id, "verified", "已保存 " + std::to_string(records) + " 枚原廠範本");
}

Result<int> recover_fingerprint_items(core::Db& db) {
  return db.run(
      "UPDATE fingerprint_job_items SET state='review',msg=?1,updated_at=datetime('now') WHERE state='running'",
      kFingerprintRestartText);
}

void dispatch_fingerprint_pass(const std::string& db_path, BusyAddresses& busy, AddressWorkerStart start) {
  std::vector<std::string> keys;
  {
    auto db = core::open_database(db_path);
    if (!db) return;
    auto stmt = db->prepare(
        "SELECT DISTINCT CASE WHEN j.mode='capture' THEN j.source_device ELSE i.target_device END FROM "
        "fingerprint_job_items i JOIN fingerprint_jobs j ON j.id=i.job_id WHERE i.state IN "
        "('queued','reconcile_queued')");
    if (!stmt) return;
    while (stmt->step().value_or(false)) keys.push_back(stmt->text(0));
  }
  for (const std::string& key : keys) {
    auto device = split_device_key(key);
    if (!device) continue;
    {
      std::lock_guard lock(busy.mutex);
      if (!busy.addresses.insert(device->address).second) continue;
    }
    if (auto started = start(db_path, device->address, busy); !started) {
      // Without this the address's items would wait for ever in this process; the next pass tries again.
      {
        std::lock_guard lock(busy.mutex);
        busy.addresses.erase(device->address);
      }
      platform::write_stderr("指紋批次工作無法啟動：" + started.error().message + "\n");
    }
  }
}

void run_fingerprint_worker(const std::string& db_path) {
  if (auto db = core::open_database(db_path)) {
    if (auto recovered = recover_fingerprint_items(*db); !recovered)
      platform::write_stderr("指紋批次恢復失敗：" + recovered.error().message + "\n");
  }
  // Address workers keep a reference to the set: it lives as long as the process.
  static BusyAddresses busy;
  for (;;) {
    dispatch_fingerprint_pass(db_path, busy, start_address_thread);
    platform::sleep_ms(kDispatchPauseMs);
  }
}

void run_fingerprint_address_worker(const std::string& db_path, const std::string& address, BusyAddresses& busy) {
  if (auto db = core::open_database(db_path)) {
    const std::string pattern = address + "@%";
    for (;;) {
      TakenItem item;
      {
        auto stmt = db->prepare(
            "SELECT i.id,i.job_id,i.user_no,j.mode,j.source_device,i.target_device,i.state,j.actor_id FROM "
            "fingerprint_job_items i JOIN fingerprint_jobs j ON j.id=i.job_id WHERE i.state IN "
            "('queued','reconcile_queued') AND (i.target_device LIKE ?1 OR j.source_device LIKE ?1) ORDER BY i.id "
            "LIMIT 1");
        if (!stmt || !stmt->bind(1, pattern)) break;
        auto row = stmt->step();
        if (!row || !*row) break;
        item = {stmt->int64(0), stmt->int64(1), stmt->int64(2), stmt->text(3), stmt->text(4),
                stmt->text(5),  stmt->text(6),  stmt->opt_int64(7)};
      }
      auto claimed = db->run(
          "UPDATE fingerprint_job_items SET state='running',updated_at=datetime('now') WHERE id=?1 AND state=?2",
          item.id, item.state);
      if (!claimed) break;
      if (*claimed == 0) continue;
      if (auto worked = work_item(*db, item); !worked) {
        const bool capture = item.mode == "capture";
        // A failed write of the outcome leaves the item running until the next restart's recovery.
        (void)set_fingerprint_item_state(
            *db, item.id, capture ? "failed" : "review",
            worked.error().message + "；" + (capture ? "可安全重新讀取" : "請先讀回確認，不會自動重送"));
      }
    }
  }
  std::lock_guard lock(busy.mutex);
  busy.addresses.erase(address);
}

}  // namespace vorn::sync
