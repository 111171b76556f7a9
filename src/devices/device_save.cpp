/*
 * Stores a controller form: check_form turns the raw fields into a CheckedForm, then save_device
 * opens one write transaction in which add_new or edit changes the registry row. The edit is
 * sorted into a plain rename, a move to another key (rekey) or a model change on the same key, and
 * the busy guards are asked before the last two. Area and power saver are written after either
 * path, so they apply to new and edited rows alike. The change sequence is bumped only once the
 * commit has succeeded, and the capacity check that follows can add a warning but cannot fail the
 * save.
 */
#include "devices/device_save.h"

#include <array>
#include <utility>

#include "controller/address.h"
#include "controller/address_check.h"
#include "controller/capacity.h"
#include "controller/change_seq.h"
#include "core/json_text.h"
#include "core/text.h"
#include "devices/device_work.h"

namespace vorn::devices {

namespace {

constexpr std::string_view kSavedText = "連線設定已儲存，輪詢與後續操作會載入新設定；尚未驗證實體連線，未寫入卡機設定";
// Counted in UTF-8 characters, not bytes, so 60 Chinese characters fit although they take about
// 180 bytes.
constexpr std::size_t kMaxNameChars = 60;

// Returns the bare unexpected, which converts to a Result of any value type, so the checks and the
// writers can share it.
std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

// A key that any table still remembers: a new controller may not start on it with a fresh identity.
constexpr std::string_view kHistorySql =
    "SELECT EXISTS(SELECT 1 FROM event_receipts WHERE source_device=?1) "
    "OR EXISTS(SELECT 1 FROM access_events WHERE source_device=?1) "
    "OR EXISTS(SELECT 1 FROM door_commands WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM device_upload_attempts WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM device_scans WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM queue_sessions WHERE device=?1) "
    "OR EXISTS(SELECT 1 FROM queue_advances WHERE device=?1) "
    "OR EXISTS(SELECT 1 FROM pending_clear WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM fingerprint_jobs WHERE source_device=?1) "
    "OR EXISTS(SELECT 1 FROM fingerprint_job_items WHERE target_device=?1)";

// The target of a re-key must be unused by the registry, the door groups and every table of history or work.
constexpr std::string_view kKeyInUseSql =
    "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM access_group_devices WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM queue_advances WHERE device=?1) "
    "OR EXISTS(SELECT 1 FROM queue_holds WHERE device=?1) "
    "OR EXISTS(SELECT 1 FROM queue_sessions WHERE device=?1) "
    "OR EXISTS(SELECT 1 FROM device_scans WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM device_upload_attempts WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM pending_clear WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1) "
    "OR EXISTS(SELECT 1 FROM fingerprint_jobs WHERE source_device=?1) "
    "OR EXISTS(SELECT 1 FROM fingerprint_job_items WHERE target_device=?1) "
    "OR EXISTS(SELECT 1 FROM event_receipts WHERE source_device=?1) "
    "OR EXISTS(SELECT 1 FROM access_events WHERE source_device=?1) "
    "OR EXISTS(SELECT 1 FROM door_commands WHERE device_key=?1)";

// The busy guards of a connection or model change, in the order they are asked.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kBusyGuards{{
    {kOpenQueueSql, "此卡機的事件收取已暫停或結果不明；請先在總覽待辦處理，再修改連線或型號"},
    {kPendingUploadSql, "此卡機有人員寫入尚未讀回核對；請先在「同步卡機」完成核對，再修改連線或型號"},
    {kReadingScanSql, "此卡機正在讀取人員資料；請稍候完成，再修改連線或型號"},
    {kOpenApplySql, "此卡機有未完成的套用工作；請先在「同步卡機」完成或取消，再修改連線或型號"},
    {kOpenFingerprintSql, "此卡機有未完成的指紋工作；請先在「指紋」完成或取消，再修改連線或型號"},
}};

// A query that yields no value counts as "no"; a database error is passed on and never read as an
// answer.
Result<bool> exists(core::Db& db, std::string_view sql, std::string_view key) {
  return TRY(db.query_int(sql, key)).value_or(0) != 0;
}

// The match is exact and case-sensitive: "on" turns the flag on, while "ON", "yes" or an empty
// value turn it off.
bool power_saver_on(std::string_view value) { return value == "1" || value == "true" || value == "on"; }

// The form after check_form: name and area are trimmed, and the key is derived from address and
// node, so those three must change together.
struct CheckedForm {
  std::string address;
  std::uint8_t node = 0;
  std::string key, name, area;
};

// Stops at the first field that fails, so the user sees one refusal at a time. It only reads, and
// runs before save_device takes the write lock.
Result<CheckedForm> check_form(core::Db& db, const DeviceSaveForm& form) {
  auto validated = controller::validate_device_address(form.branch, form.host, form.port, form.node);
  if (!validated) return std::unexpected(validated.error());
  // Only an address that splits into a branch part needs the lookup; other addresses go straight
  // on to the name check.
  if (auto branch = controller::split_branch_address(validated->address)) {
    auto found =
        db.query_int("SELECT EXISTS(SELECT 1 FROM branches WHERE id=?1)", static_cast<std::int64_t>(branch->branch_id));
    // A failed query gets the same refusal as an unknown branch, so an unverified branch is never
    // accepted.
    if (!found || found->value_or(0) == 0) return refuse("找不到這家分店，請重新整理後再選");
  }
  CheckedForm out;
  // Trimming comes before the test, so a name made only of blanks is refused as empty.
  out.name = std::string(core::trim_unicode_space(form.name));
  if (out.name.empty() || core::utf8_char_count(out.name) > kMaxNameChars) return refuse("設備名稱必填，最多 60 字");
  if (form.model != "E" && form.model != "H") return refuse("請選擇卡機型號");
  out.area = std::string(core::trim_unicode_space(form.area));
  // Unlike the name, the area may be empty.
  if (core::utf8_char_count(out.area) > kMaxNameChars) return refuse("區域名稱最多 60 字");
  out.address = std::move(validated->address);
  out.node = validated->node;
  // Built from the validated values rather than the raw fields, because edit compares it with the
  // original key to decide whether the controller has moved.
  out.key = controller::format_device_key(out.address, out.node);
  return out;
}

// Leaves area and power saver to save_device, which updates the new row by the same key within the
// transaction.
Result<void> add_new(core::Db& db, const CheckedForm& c, const DeviceSaveForm& form) {
  if (TRY(exists(db, kHistorySql, c.key)))
    return refuse("此連線位置留有舊設備歷史；請編輯原設備以保留歷史身分，不能另建同端點設備");
  auto inserted = db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,?5)",
                         c.key, c.address, c.node, c.name, form.model);
  // SQLite may report an extended code whose low byte is the primary one: a unique violation is
  // 2067 (0x813), and 0x813 & 0xFF gives 19, SQLITE_CONSTRAINT.
  if (!inserted) {
    // The table is unique on the key and on (address, node); other failures keep their own text.
    if ((inserted.error().code & 0xFF) == SQLITE_CONSTRAINT) return refuse("相同 IP、連接埠與站號已存在");
    return std::unexpected(inserted.error());
  }
  return {};
}

// Moves the live rows from the old key to c.key. The caller has already asked the busy guards
// about the old key; this method asks about the new one. A refusal halfway relies on the caller's
// transaction to undo the group rows already moved.
Result<void> rekey(core::Db& db, const CheckedForm& c, const DeviceSaveForm& form) {
  const std::string& from = form.original;
  if (TRY(exists(db, kKeyInUseSql, c.key))) return refuse("新連線位置已由其他設備或未完成工作使用，請先核對設備清單");
  auto moved = db.run("UPDATE access_group_devices SET device_key=?1 WHERE device_key=?2", c.key, from);
  if (!moved) {
    if ((moved.error().code & 0xFF) == SQLITE_CONSTRAINT)
      return refuse("新連線位置與既有門組設定衝突；請先整理該門組設定");
    return std::unexpected(moved.error());
  }
  // The session is closed under the old key instead of being moved, so it stays behind as history.
  TRY(db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state='active'", from));
  // The row is still found by the old key here, and the model is written too, so a form that
  // changes both endpoint and model needs no second step.
  TRY(db.run("UPDATE configured_devices SET device_key=?1,address=?2,node=?3,name=?4,model=?5 WHERE device_key=?6",
             c.key, c.address, c.node, c.name, form.model, from));
  // Clears not yet verified are still work to do and follow the controller; verified ones remain
  // under the old key.
  TRY(db.run("UPDATE pending_clear SET device_key=?1 WHERE device_key=?2 AND state!='verified'", c.key, from));
  // Neither endpoint keeps link state: the new one starts unknown, the old one has no controller any more.
  TRY(drop_link_state(db, from));
  return drop_link_state(db, c.key);
}

// Reached only when the key is unchanged, so c.key also names the existing rows. Scans taken under
// the former model are marked dirty, and the link state is dropped to be learned afresh.
Result<void> change_model(core::Db& db, const CheckedForm& c, const DeviceSaveForm& form) {
  TRY(db.run("UPDATE device_scans SET state='dirty' WHERE device_key=?1 AND state IN ('reading','complete')", c.key));
  TRY(db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state='active'", c.key));
  TRY(db.run("UPDATE configured_devices SET name=?1,model=?2 WHERE device_key=?3", c.name, form.model, c.key));
  return drop_link_state(db, c.key);
}

// Decides by comparing the original key with c.key and the stored model with the form's. It must
// run inside the transaction of save_device, because what it reads has to hold until it writes.
Result<void> edit(core::Db& db, const CheckedForm& c, const DeviceSaveForm& form) {
  const std::string& from = form.original;
  if (!TRY(exists(db, "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1)", from)))
    return refuse("原設備已不存在，請重新載入");
  const bool model_changed =
      TRY(db.query_int("SELECT model!=?1 FROM configured_devices WHERE device_key=?2", form.model, from)).value_or(0) !=
      0;
  // A rename touches neither endpoint nor model, so it skips the guards and works even while jobs
  // are open for the controller.
  if (from == c.key && !model_changed) {
    TRY(db.run("UPDATE configured_devices SET name=?1 WHERE device_key=?2", c.name, c.key));
    return {};
  }
  // A controller held because it did not answer as an E series is what the change to H settles.
  if (from == c.key && form.model == "H")
    TRY(db.run("DELETE FROM queue_holds WHERE device=?1 AND reason='model_mismatch_e'", from));
  // The first guard trips on any queue_holds row, so the mismatch hold has to be deleted before
  // this loop or it would block the very change that settles it. If a guard then refuses, the
  // transaction takes that deletion back.
  for (const auto& [sql, text] : kBusyGuards)
    if (TRY(exists(db, sql, from))) return refuse(text);
  if (from != c.key) return rekey(db, c, form);
  return change_model(db, c, form);
}

}  // namespace

// Some of these tables call the column device_key and others source_device, but both hold the same
// key. It opens no transaction, so the deletes stand or fall together only within the caller's.
Result<void> drop_link_state(core::Db& db, std::string_view key) {
  TRY(db.run("DELETE FROM device_clock WHERE device_key=?1", key));
  TRY(db.run("DELETE FROM device_probe_health WHERE device_key=?1", key));
  TRY(db.run("DELETE FROM event_transport_health WHERE source_device=?1", key));
  TRY(db.run("DELETE FROM event_transport_detail WHERE source_device=?1", key));
  TRY(db.run("DELETE FROM device_poll_stats WHERE source_device=?1", key));
  return {};
}

Result<DeviceSaved> save_device(core::Db& db, const DeviceSaveForm& form) {
  const CheckedForm c = TRY(check_form(db, form));
  {
    // The guards read before they write: the write lock is taken first, so no other writer commits in between.
    auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
    if (form.original.empty())
      TRY(add_new(db, c, form));
    else
      TRY(edit(db, c, form));
    // A controller that is not H may not keep the flag, even when the form leaves the field out.
    if (form.model != "H") TRY(db.run("UPDATE configured_devices SET power_saver=0 WHERE device_key=?1", c.key));
    TRY(db.run("UPDATE configured_devices SET area=?1 WHERE device_key=?2", c.area, c.key));
    // Inside the transaction, so a failure here cannot leave a stored save answered as failed.
    if (form.power_saver) {
      // The model is read from the row just written, so an E controller sent "on" still gets 0.
      // When the field is absent, an H controller keeps its stored value.
      TRY(
          db.run("UPDATE configured_devices SET power_saver=CASE WHEN model='H' AND ?1 THEN 1 ELSE 0 END "
                 "WHERE device_key=?2",
                 power_saver_on(*form.power_saver), c.key));
    }
    TRY(tx.commit());
  }
  controller::bump_change_seq();

  DeviceSaved saved{c.key, std::string(kSavedText), false};
  if (form.model == "H") {
    // The save is already committed, so a failed count is passed over and the answer simply
    // carries no warning.
    if (auto beyond = controller::users_beyond_capacity(db, controller::kHSeriesUserCapacity);
        beyond && beyond->count > 0) {
      saved.msg += "。注意：有 " + std::to_string(beyond->count) +
                   " 位人員的用戶位置超過 1,023，H 系列卡機存不下，請把他們改到 1,023 以內";
      saved.warn = true;
    }
  }
  return saved;
}

// "ok" is fixed to true because refusals and errors leave save_device as the error of its Result
// and never become a DeviceSaved.
std::string device_saved_json(const DeviceSaved& saved) {
  return "{\"key\":\"" + core::json_escape(saved.key) + "\",\"msg\":\"" + core::json_escape(saved.msg) +
         "\",\"ok\":true,\"warn\":" + (saved.warn ? "true" : "false") + "}";
}

}  // namespace vorn::devices
